// Starts one copy of the program on the given root folder and saves a PNG of each
// tab of the main window into the output folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "app/HelpWin.h"
#include "app/PhotoFm.h"
#include "app/SetOptions.h"
#include "app/Styles.h"
#include "app/TabPage.h"
#include "app/TextRules.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "cloud/CloudTab.h"
#include "mail/EMailSetup.h"
#include "mail/PasswordScrambler.h"
#include "mail/EMailAddr.h"
#include "mail/EMailCompose.h"
#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "messaging/ChatTab.h"
#include "messaging/ThumbnailsTab.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tables/TableDefs.h"
#include "tools/screenshot/CloudScene.h"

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

const QStringList kUsers = {QStringLiteral("Bob 42"), QStringLiteral("Carla 7")};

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
    for (int i = 0; i < 5; ++i) {
        const QString name = i == 4 ? QStringLiteral("report.pdf") : kPictures[i];
        appendRow(history, {{QStringLiteral("FileName"), name},
                            {QStringLiteral("FilePath"), files + name},
                            {QStringLiteral("SentRecvd"), i % 2 ? QStringLiteral("S") : QStringLiteral("R")},
                            {QStringLiteral("RemoteUser"), kUsers[i % 2]},
                            {QStringLiteral("DateCreated"), when}});
    }
    history.saveToFile();

    DataSet users(TableDefs::configUsers());
    users.setFileName(root + QStringLiteral("/ConfigUsers.cds"));
    users.createDataSet();
    for (const QString& name : kUsers) {
        appendRow(users, {{QStringLiteral("UserName"), name},
                          {QStringLiteral("UserActive"), name == kUsers.last() ? QStringLiteral("true") : QStringLiteral("false")},
                          {QStringLiteral("DateCreated"), when}});
    }
    users.saveToFile();

    DataSet options(TableDefs::options());
    options.setFileName(root + QStringLiteral("/Options.cds"));
    options.createDataSet();
    options.append();
    options.setValue(QStringLiteral("Font"), QStringLiteral("Arial"));
    options.setValue(QStringLiteral("FontSize"), 16);
    options.setValue(QStringLiteral("FontColor"), static_cast<qint64>(static_cast<qint32>(0xFF00FFFF)));
    options.setValue(QStringLiteral("ByPassList"), true);
    options.setValue(QStringLiteral("FromEMail"), QStringLiteral("ann@example.org"));
    options.setValue(QStringLiteral("ToEMail1"), QStringLiteral("bob@example.org"));
    options.setValue(QStringLiteral("ToEMail2"), QStringLiteral("carla@example.org"));
    options.post();
    options.saveToFile();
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

// Saves a picture of a window under a name (without ".png") and counts failures.
using Saver = std::function<void(QWidget*, const QString&)>;

QString fileName(QString text) { return text.remove(QLatin1Char(' ')).remove(QLatin1Char('/')); }

// The main window's tabs in a few light and dark styles, each as if chosen and saved.
void saveStyles(TVestrel1& main, const Saver& save) {
    const int stored = main.STYLE_INDEX;
    for (int style : {0, 5, 7, 12, 17, 21, 25, 29}) {
        main.STYLE_INDEX = style;
        for (int i = 0; i < main.TabControl1->count(); ++i) {
            main.TabControl1->setCurrentIndex(i);
            main.SetStyle(style);
            main.SetGridColor();
            save(&main, QStringLiteral("style%1-%2-%3")
                            .arg(style, 2, 10, QLatin1Char('0'))
                            .arg(fileName(Styles::names()[style]), fileName(main.TabControl1->tabText(i))));
        }
    }
    main.STYLE_INDEX = stored;
    main.TabControl1->setCurrentWidget(main.TabChat);
    main.SetStyle(stored);
    main.SetGridColor();
}

// The conversation and the cloud tab in a dark font colour, in a dark and a light style.
void saveDarkFontColour(TVestrel1& main, const Saver& save) {
    const QRgb stored = main.FONT_COLOR;
    main.FONT_COLOR = qRgb(0, 0, 128);
    main.cloudTab->ColorTreeView1();
    for (int style : {7, 0}) {
        main.SetStyle(style);
        for (QWidget* tab : {main.TabChat, main.TabCloud}) {
            main.TabControl1->setCurrentWidget(tab);
            const QString tabName = tab == main.TabChat ? QStringLiteral("Chat") : QStringLiteral("Cloud");
            save(&main, QStringLiteral("navy-%1-%2").arg(fileName(Styles::names()[style]), tabName));
        }
    }
    main.FONT_COLOR = stored;
    main.cloudTab->ColorTreeView1();
    main.TabControl1->setCurrentWidget(main.TabChat);
    main.SetStyle(main.STYLE_INDEX);
}

// The options window on each tab and the help window on two topics, in a dark style.
void saveOptionsAndHelp(VestrelApp& app, const Saver& save) {
    TVestrel1& main = *app.Vestrel1;
    main.SetStyle(13);
    TSetOptn1& options = *app.SetOptn1;
    options.show();
    for (int i = 0; i < options.TabControl1->count(); ++i) {
        options.TabControl1->setCurrentIndex(i);
        save(&options, QStringLiteral("options-%1-%2").arg(i + 1).arg(fileName(options.TabControl1->tabText(i))));
    }
    options.hide();
    THelpWin1& help = *app.HelpWin1;
    main.TabControl1->setCurrentWidget(main.TabChat);
    help.show();
    save(&help, QStringLiteral("help-1-Chat"));
    help.ContentBtnClick();
    help.ListBox1->setCurrentRow(6);
    help.SetHelp(7);
    save(&help, QStringLiteral("help-7-Options"));
    help.hide();
    main.SetStyle(main.STYLE_INDEX);
}

// A mail account to show in the e-mail tab and the setup window.
void seedMailAccount(const QString& root, const PasswordScrambler& scrambler) {
    const QString path = root + QStringLiteral("/EMailCfg.cds");
    if (QFile::exists(path)) return;
    DataSet accounts(TableDefs::emailConfig());
    accounts.setFileName(path);
    accounts.createDataSet();
    appendRow(accounts, {{QStringLiteral("AccountName"), QStringLiteral("Home")},
                         {QStringLiteral("POPServer"), QStringLiteral("pop.example.org")},
                         {QStringLiteral("POPPort"), QStringLiteral("995")},
                         {QStringLiteral("SMTPPort"), QStringLiteral("465")},
                         {QStringLiteral("POPAccount"), QStringLiteral("carla@example.org")},
                         {QStringLiteral("POPPassword"), scrambler.ConvertPassword(QStringLiteral("sunny-day"))},
                         {QStringLiteral("EMailAddress"), QStringLiteral("carla@example.org")},
                         {QStringLiteral("SMTPServer"), QStringLiteral("smtp.example.org")},
                         {QStringLiteral("SMTPType"), QStringLiteral("Simple Login")},
                         {QStringLiteral("SMTPAccount"), QStringLiteral("carla@example.org")},
                         {QStringLiteral("SMTPPassword"), scrambler.ConvertPassword(QStringLiteral("sunny-day"))}});
    accounts.saveToFile();
}

// A received message shown on the e-mail tab, as after "Receive" and a click on its row.
void fillEMailTab(TVestrel1& main) {
    EMailReceive& receive = *main.emailReceive;
    QTableWidget* grid = main.emailTab->StringGrid4;
    const QStringList subjects = {QStringLiteral("Saturday's photos"), QStringLiteral("Market on Sunday"),
                                  QStringLiteral("Minutes of the meeting")};
    grid->setRowCount(int(subjects.size()));
    for (int row = 0; row < subjects.size(); ++row) {
        grid->setItem(row, 0, new QTableWidgetItem(QStringLiteral("0%1 Mar 2026 09:1%1:00").arg(row + 3)));
        grid->setItem(row, 1, new QTableWidgetItem(QStringLiteral("Bob <bob@example.org>")));
        grid->setItem(row, 2, new QTableWidgetItem(subjects[row]));
    }
    grid->selectRow(0);
    receive.Msg.parse(
        "From: Bob <bob@example.org>\r\nTo: carla@example.org\r\nCc: dan@example.org\r\n"
        "Subject: Saturday's photos\r\nDate: Tue, 03 Mar 2026 09:13:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "Hi Carla,\r\n\r\nhere are the two best ones from the harbour.\r\n\r\nBob\r\n--b\r\n"
        "Content-Type: image/jpeg; name=harbour.jpg\r\nContent-Transfer-Encoding: base64\r\n\r\naGFyYm91cg==\r\n"
        "--b\r\nContent-Type: image/jpeg; name=boats.jpg\r\nContent-Transfer-Encoding: base64\r\n\r\nYm9hdHM=\r\n--b--\r\n");
    receive.showMessage();
}

// A new message being written, with two files listed and two contacts in the address book.
void composeOnEMailTab(TVestrel1& main, ScriptedDialogs& dialogs) {
    main.TabControl1->setCurrentWidget(main.TabEMail);
    main.FROM_EMAIL = QStringLiteral("carla@example.org");
    EMailCompose& compose = *main.emailCompose;
    compose.EMSendBtnClick();
    EMailTab& tab = *main.emailTab;
    tab.Edit18->setText(QStringLiteral("bob@example.org"));
    tab.Edit17->setText(QStringLiteral("Sunday at the market"));
    tab.Memo4->setPlainText(QStringLiteral("Hi Bob,\n\nthe minutes and the budget are attached.\n\nCarla"));
    for (const char* name : {"minutes.txt", "budget.csv"}) {
        dialogs.openFileResults.enqueue({QDir::homePath() + QStringLiteral("/Documents/") + QLatin1String(name)});
        compose.AttachBtnClick();
    }
    DataSet& book = main.ClientDataSet7;
    for (const auto& [name, address] : {std::pair{"Bob", "bob@example.org"}, std::pair{"Dan", "dan@example.org"}}) {
        book.append();
        book.setValue(QStringLiteral("EMailName"), QLatin1String(name));
        book.setValue(QStringLiteral("EMailAddr"), QLatin1String(address));
        book.post();
    }
}

// The e-mail tab at the window's own size in each of its modes, for the mode texts
// beside "Attachments:": the three ways into writing a message by their buttons, the
// texts after a send as the send leaves them.
void saveEMailModes(TVestrel1& main, const Saver& save) {
    main.resize(896, 562);
    main.TabControl1->setCurrentWidget(main.TabEMail);
    EMailCompose& compose = *main.emailCompose;
    EMailTab& tab = *main.emailTab;
    const QList<std::pair<const char*, void (EMailCompose::*)()>> starts{
        {"ComposeNew", &EMailCompose::EMSendBtnClick},
        {"ComposeReply", &EMailCompose::EMReplyBtnClick},
        {"ForwardMessage", &EMailCompose::EMFrwdBtnClick}};
    for (const auto& [name, start] : starts) {
        main.EMAIL_MODE = QStringLiteral("R");
        (compose.*start)();
        save(&main, QStringLiteral("EMailMode-%1").arg(QLatin1String(name)));
    }
    for (const char* sent : {" - New Message Sent - ", " - Reply Message Sent - ", " - Forward Message Sent - "}) {
        tab.Label25->setText(QLatin1String(sent));
        save(&main, QStringLiteral("EMailMode-%1").arg(fileName(QLatin1String(sent)).remove(QLatin1Char('-'))));
    }
    main.EMAIL_MODE = QStringLiteral("S");
    compose.EMSendBtnClick();  // back to receive mode
    save(&main, QStringLiteral("EMailMode-ReceiveMode"));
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
    std::unique_ptr<CloudScene> cloud;
    try {
        seedRoot(root);
        PasswordScrambler scrambler;
        scrambler.LoadpasswrdArr();
        seedMailAccount(root, scrambler);
        cloud = std::make_unique<CloudScene>(root);
        app.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start: %s\n", e.what());
        return 1;
    }
    app.show();
    TVestrel1& main = *app.Vestrel1;
    fillChatTab(main);
    fillEMailTab(main);
    cloud->connect(main);
    int failures = 0;
    const auto save = [&](QWidget* window, const QString& name) {
        QApplication::processEvents();
        const QString path = QDir(out).filePath(name + QStringLiteral(".png"));
        if (!window->grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    };
    QTimer::singleShot(500, [&] {
        const int tabs = main.TabControl1->count();
        for (int i = 0; i < tabs; ++i) {
            main.TabControl1->setCurrentIndex(i);
            save(&main, QStringLiteral("%1-%2").arg(i + 1).arg(fileName(main.TabControl1->tabText(i))));
        }
        saveStyles(main, save);
        saveDarkFontColour(main, save);
        saveOptionsAndHelp(app, save);
        main.TabControl1->setCurrentWidget(main.TabChat);
        main.chatTab->Image1DblClick();
        save(app.PhotoFm1.get(), QStringLiteral("%1-Photo").arg(tabs + 1));
        app.PhotoFm1->close();
        saveEMailModes(main, save);
        composeOnEMailTab(main, dialogs);
        save(&main, QStringLiteral("%1-EMailCompose").arg(tabs + 2));
        app.EMailAddr1->show();
        save(app.EMailAddr1.get(), QStringLiteral("%1-EMailAddresses").arg(tabs + 3));
        app.EMailAddr1->close();
        TEMailSet1& setup = *app.EMailSet1;
        setup.show();
        for (int tab = 0; tab < setup.TabControl1->count(); ++tab) {
            setup.TabControl1->setCurrentIndex(tab);
            save(&setup, QStringLiteral("%1-Setup%2").arg(tabs + 4 + tab).arg(tab + 1));
        }
        setup.CancelBtnClick();
        QApplication::quit();
    });
    QApplication::exec();
    return failures == 0 ? 0 : 1;
}
