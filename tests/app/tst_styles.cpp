/*
 * Checks the style books that SetStyle applies to the main window. Each book loads, differs from
 * the others, and keeps text readable by a contrast ratio that is itself held to known values.
 * Further checks cover the combo box arrows, the grid text colours, the way the e-mail tab and the
 * secondary windows take up a style, the style stored in Options.cds at start, and the errors
 * reported for a broken style file. One AppFixture, started once, serves most tests, so each test
 * leaves the window in a state the next one can start from. Translucent colours are composited
 * onto the style's window colour before contrast is measured.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QScopeGuard>
#include <QtTest>
#include <cmath>
#include <numeric>

#include "app/HelpWin.h"
#include "app/PhotoFm.h"
#include "app/SetOptions.h"
#include "app/Styles.h"
#include "app/TabPage.h"
#include "mail/CurrentMailAccount.h"
#include "mail/EMailAddr.h"
#include "mail/EMailReceive.h"
#include "mail/EMailSetup.h"
#include "mail/EMailTab.h"
#include "platform/ui/styles/StyleFile.h"
#include "tables/TableDefs.h"
#include "tests/fakes/mail/FakePop3.h"
#include "harness/AppFixture.h"

namespace {

// A colour with alpha as seen over its ground.
QColor over(const QColor& top, const QColor& ground) {
    // Per-channel alpha blending: top·a + ground·(1−a). For example, white at alpha 0.5 over black
    // gives mid grey (0.5, 0.5, 0.5). The result is opaque.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + ground.redF() * (1 - a)),
                            float(top.greenF() * a + ground.greenF() * (1 - a)),
                            float(top.blueF() * a + ground.blueF() * (1 - a)));
}

// The lowest contrast of a text colour on a ground that may be a gradient.
double worstContrast(const QColor& text, const QBrush& ground, const QColor& window) {
    // For a gradient, each stop is measured and the lowest ratio kept; colours between the stops
    // are not checked. The search starts at 21, the highest ratio possible (black on white). The
    // text is composited over the window too, so translucent text counts at its seen colour.
    if (const QGradient* g = ground.gradient()) {
        double worst = 21;
        for (const auto& [at, colour] : g->stops()) worst = std::min(worst, contrastRatio(over(text, window), over(colour, window)));
        return worst;
    }
    return contrastRatio(over(text, window), over(ground.color(), window));
}

// Whether the widget, as painted, shows the colour somewhere.
bool paints(QWidget* widget, const QColor& colour) {
    // grab() renders the widget as it would paint now. Pixels are matched on exact RGB with alpha
    // ignored, and an empty image gives false.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

// Receives two messages from a POP3 server on loopback into the e-mail tab's grid, as
// the Receive button does.
void receiveTwoMessages(TVestrel1& m) {
    // The server lives only for this call and serves just these two messages.
    FakeLineServer server(servePop3({"From: ann@example.org\r\nSubject: one\r\n\r\nbody\r\n",
                                     "From: ann@example.org\r\nSubject: two\r\n\r\nbody\r\n"}));
    CurrentMailAccount& account = m.app().MailAccount;
    // These account fields stay set on the shared application after the call returns.
    account.POP_SERVER = QStringLiteral("127.0.0.1");
    account.POP_PORT = server.port();
    account.POP_ACCOUNT = QStringLiteral("ann");
    account.POP_PASSWORD = QStringLiteral("pw");
    m.emailReceive->EMRecvBtnClick();
    // Runs while the server still exists, before it is destroyed at the end of this function.
    m.emailReceive->POP.disconnect();
}

// Parenting the widget puts it under the window's style sheet, and showing it gets it polished and
// painted. Callers delete it themselves so that widgets do not pile up under the parent across
// rows.
template <typename W>
W* stylable(QWidget* parent, const QString& name = QString()) {
    auto* w = new W(parent);
    w->setObjectName(name);
    w->show();
    return w;
}

}  // namespace

class TestStyles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void setStyle_data();
    void setStyle();
    void everyStyleLoadsAndDiffers();
    void contrastRatioOfKnownPairs_data();
    void contrastRatioOfKnownPairs();
    void contrast_data();
    void contrast();
    void userColourReadsInEveryStyle_data();
    void userColourReadsInEveryStyle();
    void comboBoxesShowTheirArrow_data();
    void comboBoxesShowTheirArrow();
    void gridTextColor_data();
    void gridTextColor();
    void setGridColorColoursEveryCell();
    void eMailTabUndoesAPreview();
    void secondaryWindowsFollowTheMainWindow();
    void storedStyleShowsAtStart();
    void brokenStyleFileIsReported_data();
    void brokenStyleFileIsReported();

private:
    QTableWidget* grid();
    AppFixture f_;
};

// A single start for the whole class: every test works on the same main window and leaves its
// style behind.
void TestStyles::initTestCase() { f_.startAndShow(); }

void TestStyles::cleanupTestCase() { f_.stop(); }

QTableWidget* TestStyles::grid() {
    // The e-mail tab's message grid, with a few rows as after a receive.
    QTableWidget* grid = f_.main().emailTab->StringGrid4;
    // Rows are added only when the grid is empty, so a grid filled by an earlier test keeps its
    // rows.
    if (grid->rowCount() == 0) grid->setRowCount(3);
    return grid;
}

// Every row starts from book 5, so an index out of range is seen to leave the previous style in
// place.
void TestStyles::setStyle_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("after");
    QTest::newRow("0 is Air") << 5 << 0 << 0;
    QTest::newRow("29 is Black") << 5 << 29 << 29;
    QTest::newRow("30 changes nothing") << 5 << 30 << 5;
    QTest::newRow("-1 changes nothing") << 5 << -1 << 5;
}

void TestStyles::setStyle() {
    QFETCH(int, before);
    QFETCH(int, index);
    QFETCH(int, after);
    TVestrel1& m = f_.main();
    m.SetStyle(before);
    // STYLE_INDEX is set between the two calls to show that SetStyle changes only the book shown,
    // never the stored index.
    m.STYLE_INDEX = 3;
    m.SetStyle(index);
    QCOMPARE(m.currentStyleBook(), after);
    QCOMPARE(m.styleSheet(), Styles::book(after).sheet);
    QCOMPARE(m.palette().color(QPalette::Window), Styles::book(after).colour("window"));
    QCOMPARE(m.STYLE_INDEX, 3);
    // The conversation keeps the user's colour whatever the style.
    QCOMPARE(m.Memo1->palette().color(QPalette::Text), QColor::fromRgba(m.FONT_COLOR));
    // Text is painted so that the user's colour is seen on screen, not only in the palette.
    m.Memo1->setPlainText("WWWW");
    QVERIFY(paints(m.Memo1, QColor::fromRgba(m.FONT_COLOR)));
}

void TestStyles::everyStyleLoadsAndDiffers() {
    QCOMPARE(Styles::names().size(), Styles::Count);
    QSet<QString> sheets;
    QSet<QRgb> grounds;
    for (int i = 0; i < Styles::Count; ++i) {
        const StyleFile& style = Styles::book(i);
        // No '@' may remain in a loaded sheet: every @name value of the style file must have been
        // replaced.
        QVERIFY2(!style.sheet.contains(QLatin1Char('@')), qPrintable(Styles::names()[i]));
        sheets.insert(style.sheet);
        grounds.insert(style.colour("window").rgb());
    }
    QCOMPARE(sheets.size(), Styles::Count);
    QCOMPARE(grounds.size(), Styles::Count);
    // Light and dark styles both.
    const auto dark = [](int i) {
        // A window luminance under 0.2 counts as dark; books 0 and 18 are light, books 7 and 29
        // are dark.
        return relativeLuminance(Styles::book(i).colour("window")) < 0.2;
    };
    QVERIFY(!dark(0) && dark(7) && dark(29) && !dark(18));
}

void TestStyles::contrastRatioOfKnownPairs_data() {
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("a colour on itself")
        << QColor(0x3a, 0x6e, 0xa5) << QColor(0x3a, 0x6e, 0xa5) << 1.0;
    // These two rows straddle the 4.5:1 threshold used below: #767676 passes it and #777777 does
    // not, so the measure must be accurate to better than 0.005.
    QTest::newRow("#767676 on white: just reads")
        << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("#777777 on white: just does not")
        << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
    QTest::newRow("blue on white") << QColor(Qt::blue) << QColor(Qt::white) << 8.59;
    QTest::newRow("cyan on black") << QColor(Qt::cyan) << QColor(Qt::black) << 16.75;
}

// Every contrast check here stands on this measure, so it is held to known values.
void TestStyles::contrastRatioOfKnownPairs() {
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    const double r = contrastRatio(a, b);
    QVERIFY2(std::abs(r - ratio) < 0.005, qPrintable(QString::number(r)));
}

void TestStyles::contrast_data() {
    QTest::addColumn<int>("index");
    // One row per style, named after it; comboBoxesShowTheirArrow reuses these rows.
    for (int i = 0; i < Styles::Count; ++i) QTest::newRow(qPrintable(Styles::names()[i])) << i;
}

// Text must read on its ground (4.5:1) for what the style really sets: the palette
// the widgets end up with under the sheet, and the sheet's values for the parts
// drawn by sub-control rules (tabs, grid headers, selections, tool tips).
void TestStyles::contrast() {
    QFETCH(int, index);
    TVestrel1& m = f_.main();
    // The probe widgets are placed in the chat tab so that the sheet styles them as it would real
    // widgets.
    QWidget* body = m.TabChat->body();
    auto* label = stylable<QLabel>(body);
    auto* edit = stylable<QLineEdit>(body);
    auto* list = stylable<QListWidget>(body);
    auto* check = stylable<QCheckBox>(body);
    QTableWidget* messages = grid();
    m.SetStyle(index);
    const StyleFile& style = Styles::book(index);
    const QColor window = style.colour("window");

    struct Pair {
        const char* what;
        QWidget* widget;
        QPalette::ColorRole text;
        QPalette::ColorRole ground;
    };
    const QList<Pair> widgets = {
        {"label", label, QPalette::WindowText, QPalette::Window},
        {"check box", check, QPalette::WindowText, QPalette::Window},
        {"edit", edit, QPalette::Text, QPalette::Base},
        {"list", list, QPalette::Text, QPalette::Base},
        {"compose box", m.findChild<QPlainTextEdit*>("Memo2"), QPalette::Text, QPalette::Base},
        {"button", m.HelpBtn, QPalette::ButtonText, QPalette::Button},
        {"status bar", m.Label1, QPalette::WindowText, QPalette::Window},
        {"tool bar", m.TabChat->findChild<QWidget*>("ToolBar"), QPalette::WindowText, QPalette::Window},
    };
    for (const Pair& p : widgets) {
        QVERIFY2(p.widget, p.what);
        // Polishing applies the style sheet to the palette; without it, the palette read would
        // predate the sheet.
        p.widget->ensurePolished();
        QColor text = p.widget->palette().color(p.text);
        // The tool bar's text colour comes from the sheet's toolBarText value, not from its
        // palette, so that value replaces the palette role.
        if (QByteArrayView(p.what) == "tool bar") text = style.colour("toolBarText");
        const double r = worstContrast(text, p.widget->palette().brush(p.ground), window);
        QVERIFY2(r >= 4.5, qPrintable(QStringLiteral("%1: %2 (%3 on %4)").arg(QLatin1String(p.what)).arg(r).arg(text.name(), p.widget->palette().brush(p.ground).color().name())));
    }

    // The user's colour (cyan by default) on the conversation and the cloud folder tree, and
    // the grid's fixed text colour.
    for (const char* name : {"Memo1", "TreeView1"}) {
        QWidget* w = m.findChild<QWidget*>(QString::fromLatin1(name));
        QVERIFY2(w, name);
        w->ensurePolished();
        // Cyan is the default user colour.
        const double r = worstContrast(QColor(0, 255, 255), w->palette().brush(QPalette::Base), window);
        QVERIFY2(r >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(r)));
    }
    messages->ensurePolished();
    const double cells = worstContrast(QColor::fromRgba(Styles::gridTextColor(index)),
                                       messages->palette().brush(QPalette::Base), window);
    QVERIFY2(cells >= 4.5, qPrintable(QString::number(cells)));
    // Rows a receive adds after the grid was coloured show in the grid's own colour.
    m.SetGridColor();
    receiveTwoMessages(m);
    // The receive replaces the grid's earlier rows with exactly the two messages.
    QCOMPARE(messages->rowCount(), 2);
    // A failed receive would show a dialog; the first dialog's text is printed if there is one.
    QVERIFY2(f_.dialogs.shown.isEmpty(), qPrintable(f_.dialogs.shown.value(0).text));
    for (int row = 0; row < messages->rowCount(); ++row) {
        const QTableWidgetItem* item = messages->item(row, 2);
        QVERIFY(item && !item->text().isEmpty());
        const QVariant own = item->data(Qt::ForegroundRole);
        const QColor text = own.isValid() ? own.value<QBrush>().color() : messages->palette().color(QPalette::Text);
        const double r = worstContrast(text, messages->palette().brush(QPalette::Base), window);
        QVERIFY2(r >= 4.5, qPrintable(QStringLiteral("received row %1: %2 (%3 on %4)").arg(row).arg(r).arg(
                                          text.name(), messages->palette().color(QPalette::Base).name())));
    }

    // Parts drawn by sub-control rules take their colours from the sheet, not the palette. Button
    // text is checked on both its hover and pressed grounds.
    const QList<std::pair<const char*, const char*>> values = {
        {"tabText", "tabBg"},           {"tabSelText", "tabSelBg"},       {"buttonText", "buttonHover"},
        {"buttonText", "buttonPressed"}, {"gridHeaderText", "gridHeader"}, {"highlightedText", "highlight"},
        {"toolTipText", "toolTipBase"}, {"statusText", "statusBg"}};
    for (const auto& [text, ground] : values) {
        const double r = contrastRatio(over(style.colour(QString::fromLatin1(text)), window),
                                  over(style.colour(QString::fromLatin1(ground)), window));
        QVERIFY2(r >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3").arg(QLatin1String(text), QLatin1String(ground)).arg(r)));
    }
    // The probe widgets are deleted so that the next style's row does not find them still in the
    // chat tab.
    for (QWidget* w : std::initializer_list<QWidget*>{label, edit, list, check}) delete w;
}

void TestStyles::userColourReadsInEveryStyle_data() {
    QTest::addColumn<QColor>("colour");
    QTest::newRow("black") << QColor(Qt::black);
    QTest::newRow("navy") << QColor(0, 0, 128);
    QTest::newRow("white") << QColor(Qt::white);
    QTest::newRow("yellow") << QColor(Qt::yellow);
    QTest::newRow("cyan") << QColor(Qt::cyan);
}

// The conversation and the cloud folder tree show the user's colour on whichever of the
// style's two grounds reads better; the tree's other items read on that ground too.
void TestStyles::userColourReadsInEveryStyle() {
    QFETCH(QColor, colour);
    TVestrel1& m = f_.main();
    QWidget* memo = m.findChild<QWidget*>("Memo1");
    auto* tree = m.findChild<QTreeWidget*>("TreeView1");
    QVERIFY(memo && tree);
    const auto check = [&](int index) {
        const StyleFile& style = Styles::book(index);
        const QColor window = style.colour("window");
        const QString where = Styles::names()[index] + QStringLiteral(" %1: ");
        const QColor dark = style.colour("memoBase"), light = style.colour("memoLightBase");
        QVERIFY2(dark.isValid() && light.isValid(), qPrintable(where.arg("the two grounds")));
        // The better of the style's two grounds for this colour. Both the memo and the tree must
        // reach 4.5 and come within 0.01 of it, which shows the better ground was chosen.
        const double best = std::max(contrastRatio(colour, dark), contrastRatio(colour, light));
        for (QWidget* w : {memo, static_cast<QWidget*>(tree)}) {
            w->ensurePolished();
            const double r = worstContrast(colour, w->palette().brush(QPalette::Base), window);
            QVERIFY2(r >= 4.5 && r >= best - 0.01, qPrintable(where.arg(w->objectName()) + QString::number(r)));
        }
        QCOMPARE(memo->palette().color(QPalette::Text), colour);
        // Tree items that are not in the user's colour use the tree's Text role on the same
        // ground.
        const double others = worstContrast(tree->palette().color(QPalette::Text), tree->palette().brush(QPalette::Base), window);
        QVERIFY2(others >= 4.5, qPrintable(where.arg("other tree items") + QString::number(others)));
    };
    // The colour is chosen while book 7 is shown, then checked in book 7 and again through every
    // book.
    m.SetStyle(7);
    // The tests after this one start from the colour before it, whether it passes or not.
    const auto restore = qScopeGuard([&, before = m.FONT_COLOR] { f_.app->SetOptn1->CMBCOLORChange(before); });
    f_.app->SetOptn1->CMBCOLORChange(colour.rgba());  // the colour chosen in a style
    check(7);
    // A QVERIFY inside check returns only from the lambda, so a failure is looked for after each
    // call.
    if (QTest::currentTestFailed()) return;
    for (int i = 0; i < Styles::Count; ++i) {  // and kept through every other
        m.SetStyle(i);
        check(i);
        if (QTest::currentTestFailed()) return;
    }
}

void TestStyles::comboBoxesShowTheirArrow_data() { contrast_data(); }

// A combo box shows its drop-down arrow: its sub-control is there and drawn in a colour
// that stands out from the box's ground.
void TestStyles::comboBoxesShowTheirArrow() {
    QFETCH(int, index);
    TVestrel1& m = f_.main();
    m.SetStyle(index);
    const QColor ground = Styles::book(index).colour("base");
    // Both the fixed and the editable box are checked, because the sheet may draw each one
    // differently.
    for (const bool editable : {false, true}) {
        auto* box = stylable<QComboBox>(m.TabChat->body());
        box->setEditable(editable);
        box->addItems({QStringLiteral("Arial"), QStringLiteral("Verdana")});
        box->setGeometry(10, 10, 160, 26);
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = editable;
        // With SC_All set, subControlRect returns where the arrow is drawn.
        option.subControls = QStyle::SC_All;
        const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
        QVERIFY2(!arrow.isEmpty(), editable ? "editable" : "fixed");
        const QImage image = box->grab().toImage();
        QList<int> rows;  // pixels that stand out, per row that has any
        for (int y = arrow.top(); y <= arrow.bottom(); ++y) {
            int inked = 0;
            for (int x = arrow.left(); x <= arrow.right(); ++x)
                if (image.rect().contains(x, y) && contrastRatio(image.pixelColor(x, y), ground) >= 3) ++inked;
            if (inked > 0) rows << inked;
        }
        delete box;
        const QString what = QStringLiteral("%1: rows of the arrow %2")
                                 .arg(QLatin1String(editable ? "editable" : "fixed"), QDebug::toString(rows));
        // Enough of it to see, narrowing downwards: it points down.
        QVERIFY2(std::accumulate(rows.begin(), rows.end(), 0) >= 8 && rows.size() >= 3 && rows.first() > rows.last(),
                 qPrintable(what));
    }
}

void TestStyles::gridTextColor_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QRgb>("colour");
    // An index below the range gives the same colour as book 0. Index 30, beyond the last book,
    // gives black.
    QTest::newRow("-1 white") << -1 << QRgb(0xFFFFFFFF);
    QTest::newRow("0 white") << 0 << QRgb(0xFFFFFFFF);
    QTest::newRow("8 orange") << 8 << QRgb(0xFFFFA500);
    QTest::newRow("11 grey") << 11 << QRgb(0xFF808080);
    QTest::newRow("12 slate grey") << 12 << QRgb(0xFF708090);
    QTest::newRow("20 black") << 20 << QRgb(0xFF000000);
    QTest::newRow("25 very light blue") << 25 << QRgb(0xFFF0FBFF);
    QTest::newRow("26 SlateGrey") << 26 << QRgb(0xFFE2E8F0);
    QTest::newRow("27 Purple") << 27 << QRgb(0xFFF3E5F5);
    QTest::newRow("28 Green") << 28 << QRgb(0xFFE8F5E9);
    QTest::newRow("29 Black") << 29 << QRgb(0xFFF5F5F5);
    QTest::newRow("30 keeps the platform's look: black") << 30 << QRgb(0xFF000000);
}

void TestStyles::gridTextColor() {
    QFETCH(int, index);
    QFETCH(QRgb, colour);
    QCOMPARE(Styles::gridTextColor(index), colour);
}

void TestStyles::setGridColorColoursEveryCell() {
    TVestrel1& m = f_.main();
    QTableWidget* messages = grid();
    // SetGridColor colours by STYLE_INDEX, not by the book shown: index 8 gives orange (FFA500),
    // which every cell must take.
    m.STYLE_INDEX = 8;
    m.SetGridColor();
    for (int column = 0; column < messages->columnCount(); ++column)
        for (int row = 0; row < messages->rowCount(); ++row)
            QCOMPARE(messages->model()->index(row, column).data(Qt::ForegroundRole).value<QBrush>().color(),
                     QColor(0xFF, 0xA5, 0x00));
    // A row added later keeps the grid's own colour until the next call.
    messages->insertRow(messages->rowCount());
    // The inserted row has no foreground of its own. It is removed afterwards so that the grid
    // keeps its row count.
    QVERIFY(!messages->model()->index(messages->rowCount() - 1, 0).data(Qt::ForegroundRole).isValid());
    messages->removeRow(messages->rowCount() - 1);
}

void TestStyles::eMailTabUndoesAPreview() {
    TVestrel1& m = f_.main();
    m.TabControl1->setCurrentWidget(m.TabChat);
    m.STYLE_INDEX = 9;
    // Book 2 is shown while STYLE_INDEX stays 9. Moving to another tab keeps the preview; moving
    // to the e-mail tab brings back book 9 and its grid colour, black.
    m.SetStyle(2);  // a preview left unsaved
    m.TabControl1->setCurrentWidget(m.TabFavorites);
    QCOMPARE(m.currentStyleBook(), 2);
    m.TabControl1->setCurrentWidget(m.TabEMail);
    QCOMPARE(m.currentStyleBook(), 9);
    QCOMPARE(grid()->model()->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
    // Returning to the chat tab gives the later tests the tab they start from.
    m.TabControl1->setCurrentWidget(m.TabChat);
}

void TestStyles::secondaryWindowsFollowTheMainWindow() {
    TVestrel1& m = f_.main();
    // Each secondary window takes the main window's sheet when it is shown, while the photo window
    // stays on book 0.
    m.SetStyle(13);
    for (QWidget* w : std::initializer_list<QWidget*>{f_.app->HelpWin1.get(), f_.app->SetOptn1.get(),
                                                      f_.app->EMailSet1.get(), f_.app->EMailAddr1.get()}) {
        w->show();
        QCOMPARE(w->styleSheet(), Styles::book(13).sheet);
        w->hide();
    }
    f_.app->PhotoFm1->show();
    QCOMPARE(f_.app->PhotoFm1->styleSheet(), Styles::book(0).sheet);
    f_.app->PhotoFm1->hide();
    // The next showing takes the style of that moment.
    m.SetStyle(24);
    f_.app->HelpWin1->show();
    QCOMPARE(f_.app->HelpWin1->styleSheet(), Styles::book(24).sheet);
    f_.app->HelpWin1->hide();
}

void TestStyles::storedStyleShowsAtStart() {
    // A stored index is not always shown as it is: 7 shows as 7, but 25 comes up as book 16.
    for (const auto& [stored, shown] : {std::pair{7, 7}, std::pair{25, 16}}) {
        AppFixture f;
        writeTableFile(f.path("Options.cds"), TableDefs::options(), {{{"StyleIndx", stored}, {"FontSize", 16}}});
        f.startAndShow();
        QCOMPARE(f.main().currentStyleBook(), shown);
    }
    // Without an Options.cds file, the start shows book 0.
    AppFixture fresh;
    fresh.startAndShow();
    QCOMPARE(fresh.main().currentStyleBook(), 0);
}

void TestStyles::brokenStyleFileIsReported_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    const QByteArray palette = "@window: #fff;\n@windowText: #000;\n@base: #fff;\n@alternateBase: #eee;\n@text: #000;\n"
                               "@button: #ddd;\n@buttonText: #000;\n@brightText: #f00;\n@highlight: #00f;\n"
                               "@highlightedText: #fff;\n@toolTipBase: #ffe;\n@toolTipText: #000;\n"
                               "@placeholderText: #777;\n@link: #00f;\n";
    QTest::newRow("a value line without its ;") << palette + "@border #000\n" << "line 15";
    // Replacing #ddd makes @button the word "soft", which must be reported as no colour.
    QTest::newRow("a palette value that is no colour") << QByteArray(palette).replace("#ddd", "soft") << "\"button\" is not a colour";
    QTest::newRow("a rule naming a missing value") << palette + "QLabel { color: @missing; }\n" << "\"missing\"";
}

void TestStyles::brokenStyleFileIsReported() {
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // The shared sheet uses @text, so it is loaded together with the style file and resolved
    // against that file's values.
    QFile style(dir.filePath("x.style")), shared(dir.filePath("base.qss"));
    QVERIFY(style.open(QIODevice::WriteOnly) && style.write(file) == file.size());
    QVERIFY(shared.open(QIODevice::WriteOnly) && shared.write("QWidget { color: @text; }") > 0);
    style.close();
    shared.close();
    try {
        loadStyleFile(style.fileName(), shared.fileName());
        QFAIL("no error");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
}

QTEST_MAIN(TestStyles)
#include "tst_styles.moc"
