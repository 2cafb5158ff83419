#include "platform/ui/Dialogs.h"

Dialogs::~Dialogs() = default;

QStringList Dialogs::openFiles(QWidget* parent, const QString& title, const QString& filter,
                               const QString& start) {
    if (!filter.isNull()) {
        openFilter_ = filter;
        openChosenFilter_.clear();
    }
    return pickFiles(parent, title, openFilter_, openChosenFilter_, start);
}
