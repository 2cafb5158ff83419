#include "messaging/ReportErrors.h"

#include <QString>
#include <exception>

#include "platform/ui/Dialogs.h"

void runReporting(Dialogs& dialogs, QWidget* parent, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        dialogs.warning(parent, QString::fromUtf8(e.what()));
    }
}
