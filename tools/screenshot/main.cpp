// Starts one copy of the program on the given root folder and saves a PNG of each
// tab of the main window into the output folder.
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "platform/ui/ScriptedDialogs.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vestrel-screenshot ROOT_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    ScriptedDialogs dialogs;
    VestrelApp app(root, dialogs);
    try {
        app.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start: %s\n", e.what());
        return 1;
    }
    app.show();
    TVestrel1& main = *app.Vestrel1;
    int failures = 0;
    QTimer::singleShot(500, [&] {
        for (int i = 0; i < main.TabControl1->count(); ++i) {
            main.TabControl1->setCurrentIndex(i);
            QApplication::processEvents();
            const QString name = main.TabControl1->tabText(i).remove(QLatin1Char(' ')).remove(QLatin1Char('/'));
            const QString path = QDir(out).filePath(QStringLiteral("%1-%2.png").arg(i + 1).arg(name));
            if (!main.grab().save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                ++failures;
            }
        }
        QApplication::quit();
    });
    QApplication::exec();
    return failures == 0 ? 0 : 1;
}
