#include <QDir>
#include <QTextStream>

#include "app/ProgramRun.h"
#include "app/VestrelApp.h"
#include "app/VestrelApplication.h"
#include "platform/ui/WidgetDialogs.h"

int main(int argc, char** argv) {
    WidgetDialogs dialogs;
    VestrelApplication application(argc, argv, dialogs);
    nameApplication();
    VestrelApp app(QDir::currentPath(), dialogs);
    QTextStream err(stderr);
    return runProgram(app, err);
}
