#include "app/VestrelApplication.h"

#include "platform/ui/Dialogs.h"

VestrelApplication::VestrelApplication(int& argc, char** argv, Dialogs& dialogs)
    : QApplication(argc, argv), dialogs_(dialogs) {}

bool VestrelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        dialogs_.error(activeWindow(), QString::fromUtf8(e.what()));
    }
    return false;
}
