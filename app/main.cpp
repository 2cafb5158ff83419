#include <QDir>

#include "app/VestrelApp.h"
#include "app/VestrelApplication.h"
#include "platform/ui/WidgetDialogs.h"

int main(int argc, char** argv) {
    WidgetDialogs dialogs;
    VestrelApplication application(argc, argv, dialogs);
    QApplication::setApplicationName(QStringLiteral("Vestrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vestrel"));

    VestrelApp app(QDir::currentPath(), dialogs);
    try {
        app.start();
    } catch (const std::exception& e) {
        dialogs.error(nullptr, QStringLiteral("Vestrel cannot start.\n\n") + QString::fromUtf8(e.what()));
        return 1;
    }
    app.show();
    return QApplication::exec();
}
