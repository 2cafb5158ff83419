#include "app/ProgramRun.h"

#include <QApplication>
#include <QTextStream>

#include "app/VestrelApp.h"
#include "platform/ui/Dialogs.h"

void nameApplication() { QCoreApplication::setApplicationName(QStringLiteral("Vestrel")); }

int runProgram(VestrelApp& app, QTextStream& err) {
    const auto fail = [&](const QString& text) {
        err << text << Qt::endl;
        app.dialogs().error(nullptr, text);
        return 1;
    };
    try {
        const QStringList notRemoved = app.start();
        if (!notRemoved.isEmpty()) {
            err << QStringLiteral("Vestrel could not remove what an earlier run left behind:\n")
                << notRemoved.join(QLatin1Char('\n')) << Qt::endl;
        }
    } catch (const std::exception& e) {
        return fail(QStringLiteral("Vestrel cannot start.\n\n") + QString::fromUtf8(e.what()));
    }
    app.ended = [] { QCoreApplication::quit(); };
    app.show();
    QCoreApplication::exec();
    app.ended = nullptr;
    const QStringList errors = app.closeTables();
    if (errors.isEmpty()) return 0;
    return fail(QStringLiteral("Vestrel could not save all its data.\n\n") + errors.join(QLatin1Char('\n')));
}
