/*
 * Tests the help window through one AppFixture that is started once for the whole run and stopped
 * at the end. Before each test, init hides the window, selects the first contents line and puts
 * the main tab control on the chat tab, so every test starts from the same state. Expected texts
 * come from topicText, which cuts a topic's lines out of the shared help text. The tests cover
 * choosing a topic from the main tab or from the options flag, stepping through the contents list,
 * the contents toggle and text growth, button captions named in topics, and using help while
 * another window is modal.
 */
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest>

#include "app/HelpWin.h"
#include "app/SetOptions.h"
#include "app/TabPage.h"
#include "cloud/CloudTab.h"
#include "messaging/ChatTab.h"
#include "messaging/ThumbnailsTab.h"
#include "mail/EMailAddr.h"
#include "mail/EMailCompose.h"
#include "mail/EMailSetup.h"
#include "mail/MailAccounts.h"
#include "harness/AppFixture.h"

namespace {

// Joins the inclusive line range that helpTopicLines gives for topic n, so last - first + 1 counts
// both ends: a range of 3 to 5 yields three lines joined with newlines, the form the memo's plain
// text takes.
QString topicText(int n) {
    const auto [first, last] = helpTopicLines(n);
    return helpLines().mid(first, last - first + 1).join('\n');
}

}  // namespace

class TestHelp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void textAndTopics();
    void setHelpIndex_data();
    void setHelpIndex();
    void nextAndPrevious_data();
    void nextAndPrevious();
    void contentsAndLargerText();
    void askedFromTheOptionsWindow();
    void topicsNameTheButtonsAsShown();
    void usableFromEveryWindowWithAHelpButton_data();
    void usableFromEveryWindowWithAHelpButton();

private:
    // Dereferences the app's help window on each call, so it is valid only after initTestCase has
    // started the fixture.
    THelpWin1& help() { return *f_.app->HelpWin1; }
    AppFixture f_;
};

void TestHelp::initTestCase() { f_.startAndShow(); }

void TestHelp::cleanupTestCase() { f_.stop(); }

void TestHelp::init() {
    help().hide();
    // Row 0 is the starting selection that setHelpIndex and nextAndPrevious compare against.
    help().ListBox1->setCurrentRow(0);
    f_.main().TabControl1->setCurrentWidget(f_.main().TabChat);
}

void TestHelp::textAndTopics() {
    QCOMPARE(helpLines().size(), 166);
    QCOMPARE(helpLines()[0], QString(18, ' ') + "Welcome to Vestrel");
    QVERIFY(f_.main().HELPWIN_FLG);
    QCOMPARE(help().ListBox1->count(), 8);
    QVERIFY(!help().ListBox1->isVisibleTo(&help()));
    // Neither 0 nor 9 fills the memo, while 8 does below, so the tests treat topics 1 to 8 as the
    // ones SetHelp shows.
    for (int n : {0, 9}) {
        help().SetHelp(n);
        QVERIFY(help().Memo1->toPlainText().isEmpty());
    }
    help().SetHelp(8);
    QCOMPARE(help().Memo1->toPlainText(), topicText(8));
    QCOMPARE(help().Memo1->alignment(), Qt::AlignHCenter);
    // Picking About shows the version history and opens nothing.
    help().ListBox1ItemClick(7);
    QCOMPARE(help().Memo1->toPlainText(), topicText(8));
}

// A main tab index t expects topic t + 1 for tabs 0 to 5; for example, tab 3 expects topic 4. With
// the options flag set, tab 5 expects topic 7 instead of 6.
void TestHelp::setHelpIndex_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("fromOptions");
    QTest::addColumn<int>("topic");
    for (int tab = 0; tab < 6; ++tab)
        QTest::addRow("tab %d", tab) << tab << false << tab + 1;
    QTest::newRow("options window, e-mail tab") << 5 << true << 7;
}

void TestHelp::setHelpIndex() {
    QFETCH(int, tab);
    QFETCH(bool, fromOptions);
    QFETCH(int, topic);
    TVestrel1& m = f_.main();
    m.TabControl1->setCurrentIndex(tab);
    m.FRMOPTIONS_FLG = fromOptions;
    // Showing the window runs the automatic topic choice, which also clears the options flag
    // checked just after.
    help().show();
    QCOMPARE(help().Memo1->toPlainText(), topicText(topic));
    QVERIFY(!m.FRMOPTIONS_FLG);
    // The automatic choice leaves the list's selection; the main tab is as it was.
    QCOMPARE(help().ListBox1->currentRow(), 0);
    QCOMPARE(m.TabControl1->currentIndex(), tab);
}

// Each row gives the row selected before, the button pressed, the row after and the topic then
// shown. The topic is one more than the new row (row 1 gives topic 2, row 6 gives topic 7), and
// rows 0, 7 and no selection are the bounds where nothing moves.
void TestHelp::nextAndPrevious_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("next");
    QTest::addColumn<int>("newSelected");
    QTest::addColumn<int>("topic");  // 0: the text is left as it was
    QTest::newRow("next from the first") << 0 << true << 1 << 2;
    QTest::newRow("next on About does nothing") << 7 << true << 7 << 0;
    QTest::newRow("previous from About") << 7 << false << 6 << 7;
    QTest::newRow("previous on the first does nothing") << 0 << false << 0 << 0;
    QTest::newRow("previous without a selection does nothing") << -1 << false << -1 << 0;
}

void TestHelp::nextAndPrevious() {
    QFETCH(int, selected);
    QFETCH(bool, next);
    QFETCH(int, newSelected);
    QFETCH(int, topic);
    help().ListBox1->setCurrentRow(selected);
    // Setting a known text first lets a step that does nothing show up as topic 3 still being in
    // the memo.
    help().SetHelp(3);
    next ? help().NextBtnClick() : help().PreviousBtnClick();
    QCOMPARE(help().ListBox1->currentRow(), newSelected);
    // A topic of 0 in the data means unchanged, so topic 3, set before the step, is expected.
    QCOMPARE(help().Memo1->toPlainText(), topicText(topic ? topic : 3));
}

void TestHelp::contentsAndLargerText() {
    help().show();
    help().ContentBtnClick();
    QVERIFY(help().ListBox1->isVisible());
    QCOMPARE(help().ContentBtn->text(), "No Contents");
    help().ContentBtnClick();
    QVERIFY(!help().ListBox1->isVisible());
    QCOMPARE(help().ContentBtn->text(), "Contents");
    const qreal size = help().Memo1->font().pointSizeF();
    // QTextEdit gets its mouse events on its viewport. Each double-click there raises the point
    // size by one, so three clicks add 3.
    for (int i = 0; i < 3; ++i) QTest::mouseDClick(help().Memo1->viewport(), Qt::LeftButton);
    QCOMPARE(help().Memo1->font().pointSizeF(), size + 3);
}

void TestHelp::askedFromTheOptionsWindow() {
    TVestrel1& m = f_.main();
    m.TabControl1->setCurrentWidget(m.TabEMail);
    TSetOptn1& options = *f_.app->SetOptn1;
    options.show();
    // Waiting for the options window to be active first makes the help window's activation that
    // follows a real change of active window.
    QVERIFY(QTest::qWaitForWindowActive(&options));
    options.HelpBtnClick();
    QVERIFY(help().isVisible());
    QVERIFY(QTest::qWaitForWindowActive(&help()));
    // The same main tab gives topic 6 when help is reached without the options flag, so topic 7
    // here shows the flag was honoured.
    QCOMPARE(help().Memo1->toPlainText(), topicText(7));
    // The flag is used up: the next activation follows the main window's tab again.
    m.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m));
    help().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&help()));
    QCOMPARE(help().Memo1->toPlainText(), topicText(6));
    options.hide();
}


// Each button a topic tells about appears there under its own caption.
void TestHelp::topicsNameTheButtonsAsShown() {
    TVestrel1& m = f_.main();
    TEMailSet1& setup = *f_.app->EMailSet1;
    // Pairs each topic number with a button whose caption that topic must contain.
    const QList<std::pair<int, QPushButton*>> buttons{
        {1, m.chatTab->OpnFileBtn},  {1, m.chatTab->FavoriteBtn},  {1, m.chatTab->DelFileBtn},
        {2, m.thumbnails->Button13}, {5, m.cloudTab->TIConnectBtn}, {5, m.cloudTab->TIUpLdBtn},
        {5, m.cloudTab->TIDownldBtn}, {5, m.cloudTab->TIAddFldrBtn}, {6, setup.EMailBtn},
        {6, setup.SendBtn},          {6, setup.SaveBtn},           {6, setup.AddBtn},
        {6, setup.NextBtn},          {6, setup.PriorBtn},          {6, setup.DeleteBtn}};
    for (const auto& [topic, button] : buttons) {
        // Escaping treats any punctuation in a caption literally. The \b anchors require a whole
        // word, so a caption such as Add does not match inside a longer word.
        const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(button->text())));
        QVERIFY2(topicText(topic).contains(word),
                 qPrintable(QStringLiteral("topic %1 has no \"%2\"").arg(topic).arg(button->text())));
    }
}

void TestHelp::usableFromEveryWindowWithAHelpButton_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("options") << "options";
    QTest::newRow("e-mail setup") << "setup";
    QTest::newRow("address book") << "addresses";
}

// Help asked for from a window, opened as the program opens it, takes clicks while that
// window stays open.
void TestHelp::usableFromEveryWindowWithAHelpButton() {
    QFETCH(QString, window);
    VestrelApp& app = *f_.app;
    // Maps each data key to the window that owns a help button and to that button.
    const QMap<QString, std::pair<QWidget*, QPushButton*>> windows{
        {"options", {app.SetOptn1.get(), app.SetOptn1->HelpBtn}},
        {"setup", {app.EMailSet1.get(), app.EMailSet1->HelpBtn}},
        {"addresses", {app.EMailAddr1.get(), app.EMailAddr1->HelpBtn}}};
    const auto [owner, helpButton] = windows[window];
    bool ownerShown = false, helpShown = false, stepped = false;
    // Runs inside the window's own modal loop: the windows are closed whatever happened, and
    // checked only once the loop has ended, so that a failure cannot leave the test hanging.
    QTimer::singleShot(0, owner, [&, owner = owner, helpButton = helpButton] {
        ownerShown = QTest::qWaitForWindowExposed(owner);
        if (ownerShown) {
            helpButton->click();
            helpShown = QTest::qWaitForWindowExposed(&help());
        }
        if (helpShown) {
            // Through the window system, where a window blocked by a modal one drops the click.
            QTest::mouseClick(help().windowHandle(), Qt::LeftButton, {},
                              help().NextBtn->mapTo(&help(), help().NextBtn->rect().center()));
            // init left row 0 selected, so reaching row 1 means the Next click got through.
            stepped = help().ListBox1->currentRow() == 1;
        }
        help().close();
        owner->close();
    });
    if (window == "options") app.showOptions();
    if (window == "setup") f_.main().mailAccounts->EMSetupBtn->click();
    if (window == "addresses") {
        // This call is not waited on, so QTRY_VERIFY keeps the event loop running until the
        // timer's closing has hidden the address book.
        f_.main().emailCompose->EMAddressClick();
        QTRY_VERIFY(!owner->isVisible());
    }
    QVERIFY(ownerShown);
    QVERIFY(helpShown);
    QVERIFY(stepped);
}

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
