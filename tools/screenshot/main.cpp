// Starts one copy of the program on the given root folder and saves a PNG of each
// tab of the main window into the output folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

#include "app/PhotoFm.h"
#include "app/TabPage.h"
#include "app/TextRules.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "mail/EMailSetup.h"
#include "mail/PasswordScrambler.h"
#include "messaging/ChatTab.h"
#include "messaging/ThumbnailsTab.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tables/TableDefs.h"

namespace {

// A small made-up picture: a sky-to-ground gradient with a sun.
QImage samplePicture(int seed) {
    QImage picture(320, 240, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, QColor::fromHsv((seed * 67) % 360, 120, 240));
    sky.setColorAt(1, QColor::fromHsv((seed * 67 + 120) % 360, 160, 120));
    painter.fillRect(picture.rect(), sky);
    painter.setBrush(QColor(255, 220, 90));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(60 + seed * 45, 70), 30, 30);
    painter.setBrush(QColor(40, 90, 50));
    painter.drawRect(0, 180, 320, 60);
    return picture;
}

const QStringList kPictures = {QStringLiteral("beach.jpg"), QStringLiteral("garden.png"),
                               QStringLiteral("harbour.jpg"), QStringLiteral("snow.png"),
                               QStringLiteral("market.jpg"), QStringLiteral("bridge.png")};

void appendRow(DataSet& table, const QList<std::pair<QString, QString>>& values) {
    table.append();
    for (const auto& [field, value] : values) table.setValue(field, value);
    table.post();
}

// Pictures in the received-files folder and a few favorites and history rows, on a
// root folder that has none yet.
void seedRoot(const QString& root) {
    if (QFile::exists(root + QStringLiteral("/Favorites.cds")) || QFile::exists(root + QStringLiteral("/History.cds")))
        return;
    QDir(root).mkpath(QStringLiteral("Files"));
    const QString files = root + QStringLiteral("/Files/");
    for (int i = 0; i < kPictures.size(); ++i) {
        if (!samplePicture(i).save(files + kPictures[i]))
            throw std::runtime_error("cannot write the sample pictures into " + files.toStdString());
    }
    const QString when = dateTimeText(QDateTime::currentDateTime());

    DataSet favorites(TableDefs::favorites());
    favorites.setFileName(root + QStringLiteral("/Favorites.cds"));
    favorites.createDataSet();
    for (const QString& name : {kPictures[0], kPictures[3], QStringLiteral("minutes.txt")}) {
        appendRow(favorites, {{QStringLiteral("FileName"), name},
                              {QStringLiteral("FilePath"), files + name},
                              {QStringLiteral("DateCreated"), when}});
    }
    favorites.saveToFile();

    DataSet history(TableDefs::history());
    history.setFileName(root + QStringLiteral("/History.cds"));
    history.createDataSet();
    const QStringList users = {QStringLiteral("Bob 42"), QStringLiteral("Carla 7")};
    for (int i = 0; i < 5; ++i) {
        const QString name = i == 4 ? QStringLiteral("report.pdf") : kPictures[i];
        appendRow(history, {{QStringLiteral("FileName"), name},
                            {QStringLiteral("FilePath"), files + name},
                            {QStringLiteral("SentRecvd"), i % 2 ? QStringLiteral("S") : QStringLiteral("R")},
                            {QStringLiteral("RemoteUser"), users[i % 2]},
                            {QStringLiteral("DateCreated"), when}});
    }
    history.saveToFile();
}

// A conversation, a picture log, files in each state and thumbnails, as after a while of use.
void fillChatTab(TVestrel1& main) {
    ChatTab& chat = *main.chatTab;
    const QString files = main.SENDFILE_PATH;
    const QString when = dateTimeText(QDateTime::currentDateTime());
    main.Memo1->setPlainText(QStringLiteral("Bob 42:\nThe photos from Saturday are on their way.\nCarla 7:\n"
                                            "Thanks! The harbour one is lovely."));
    chat.Memo2->setPlainText(QStringLiteral("See you at the market on Sunday?"));
    for (int i = 0; i < 4; ++i) {
        const QString user = i % 2 ? QStringLiteral("Carla 7") : QStringLiteral("Bob 42");
        chat.setPreview(samplePicture(i), kPictures[i] + QStringLiteral(" - ") + user);
        chat.addPictureLogLine(kPictures[i] + QStringLiteral(" - ") + user + QStringLiteral(" - ") + when +
                               QStringLiteral(" - Received"));
        main.thumbnails->AddThumbNail(kPictures[i]);
    }
    chat.addPictureLogLine(kPictures[4] + QStringLiteral(" - ") + main.LOCAL_USER + QStringLiteral(" - Sent: ") + when);
    chat.addFileRow(QDir::homePath() + QStringLiteral("/Documents/minutes.txt"), QStringLiteral("To Send"));
    chat.addFileRow(QDir::homePath() + QStringLiteral("/Documents/budget.csv"), QStringLiteral("Sent: ") + when);
    chat.addFileRow(files + QStringLiteral("report.pdf"), QStringLiteral("Received on ") + when,
                    QStringLiteral("report.pdf"), true);
}

// A mail account to show in the e-mail tab and the setup window.
void seedMailAccount(const QString& root, const PasswordScrambler& scrambler) {
    const QString path = root + QStringLiteral("/EMailCfg.cds");
    if (QFile::exists(path)) return;
    DataSet accounts(TableDefs::emailConfig());
    accounts.setFileName(path);
    accounts.createDataSet();
    appendRow(accounts, {{QStringLiteral("AccountName"), QStringLiteral("Home")},
                         {QStringLiteral("POPServer"), QStringLiteral("pop.example.net")},
                         {QStringLiteral("POPPort"), QStringLiteral("995")},
                         {QStringLiteral("SMTPPort"), QStringLiteral("465")},
                         {QStringLiteral("POPAccount"), QStringLiteral("carla@example.net")},
                         {QStringLiteral("POPPassword"), scrambler.ConvertPassword(QStringLiteral("sunny-day"))},
                         {QStringLiteral("EMailAddress"), QStringLiteral("carla@example.net")},
                         {QStringLiteral("SMTPServer"), QStringLiteral("smtp.example.net")},
                         {QStringLiteral("SMTPType"), QStringLiteral("Simple Login")},
                         {QStringLiteral("SMTPAccount"), QStringLiteral("carla@example.net")},
                         {QStringLiteral("SMTPPassword"), scrambler.ConvertPassword(QStringLiteral("sunny-day"))}});
    accounts.saveToFile();
}

// The setup window on each of its tabs.
int grabSetupWindow(TEMailSet1& setup, const QString& out, int number) {
    int failures = 0;
    setup.show();
    for (int tab = 0; tab < setup.TabControl1->count(); ++tab) {
        setup.TabControl1->setCurrentIndex(tab);
        QApplication::processEvents();
        const QString path = QDir(out).filePath(QStringLiteral("%1-Setup%2.png").arg(number + tab).arg(tab + 1));
        if (!setup.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    setup.CancelBtnClick();
    return failures;
}

}  // namespace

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
        seedRoot(root);
        PasswordScrambler scrambler;
        scrambler.LoadpasswrdArr();
        seedMailAccount(root, scrambler);
        app.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start: %s\n", e.what());
        return 1;
    }
    app.show();
    TVestrel1& main = *app.Vestrel1;
    fillChatTab(main);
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
        main.TabControl1->setCurrentWidget(main.TabChat);
        main.chatTab->Image1DblClick();
        QApplication::processEvents();
        const QString photo = QDir(out).filePath(QStringLiteral("%1-Photo.png").arg(main.TabControl1->count() + 1));
        if (!app.PhotoFm1->grab().save(photo)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(photo));
            ++failures;
        }
        failures += grabSetupWindow(*app.EMailSet1, out, main.TabControl1->count() + 2);
        QApplication::quit();
    });
    QApplication::exec();
    return failures == 0 ? 0 : 1;
}
