// Opens a message whose HTML is written on one line (a minified newsletter, after a short plain
// text) on the e-mail tab: the row click's path (RETR, the message object, the panel filled and
// painted), then the message shown again (median of three, with the peak memory it added),
// next to the mail layer's own RETR of the same bytes in the same run, raw and read into the
// message object; for each size given in MiB (default 1, 2 and 5, so that growth faster than
// the size shows) and four forms of the HTML: 8bit, quoted-printable, base64, and mostly one
// inline picture (one word of base64).
//
// The POP3 server is the in-process scripted one on loopback (the real server has no way to
// hold a message with a 5 MiB line), so the figures are the client's alone. Run it isolated,
// offscreen or under a display server:
//   cmake --build build --target bench_email_open
//   scripts/isolated build/bench/mail/bench_email_open [MiB...]
//   scripts/isolated xvfb-run -a env QT_QPA_PLATFORM=xcb build/bench/mail/bench_email_open [MiB...]
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>

#include <cstdio>
#include <vector>

#include "bench/Median.h"
#include "harness/ProcessMemory.h"
#include "app/TabPage.h"
#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "mail/PasswordScrambler.h"
#include "platform/mail/protocol/MailError.h"
#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/fakes/mail/FakePop3.h"
#include "harness/AppFixture.h"

namespace {

constexpr int Runs = 3;

enum class Kind { Markup, Picture, QuotedPrintable, Base64 };
const char* const KindNames[] = {"text and tags", "a picture inline", "quoted-printable", "base64"};

// A message with an HTML text of about `bytes` bytes with no line break in it: text and tags
// (as 8bit, or encoded as senders send it), or mostly one picture inline as a data address.
QByteArray oneLineHtmlMessage(qint64 bytes, Kind kind) {
    const QByteArray piece =
        "<div class=\"row\"><p>Gr\xc3\xbc\xc3\x9f" "e and <b>news</b> of the week &amp; more: "
        "<a href=\"https://example.org/item?id=1\">read on</a>&nbsp;&#8230;</p></div>";
    QByteArray html = "<html><head><style>p{margin:0}</style></head><body>" + piece;
    if (kind == Kind::Picture) {
        html += "<img src=\"data:image/png;base64," + QByteArray("iVBORw0KGgo+/AB").repeated(bytes / 15) + "\">";
    } else {
        html += piece.repeated(bytes / piece.size());
    }
    html += "</body></html>";
    QByteArray encoding = "8bit";
    if (kind == Kind::Base64) {
        encoding = "base64";
        QByteArray wrapped;
        const QByteArray encoded = html.toBase64();
        for (qsizetype at = 0; at < encoded.size(); at += 76) wrapped += encoded.mid(at, 76) + "\r\n";
        html = wrapped;
    } else if (kind == Kind::QuotedPrintable) {
        encoding = "quoted-printable";
        QByteArray wrapped;
        int column = 0;
        for (const char c : html) {
            const bool plain = c >= 33 && c <= 126 && c != '=';
            const QByteArray out = plain ? QByteArray(1, c) : "=" + QByteArray(1, c).toHex().toUpper();
            if (column + out.size() > 75) {
                wrapped += "=\r\n";
                column = 0;
            }
            wrapped += out;
            column += int(out.size());
        }
        html = wrapped;
    }
    // As mailers send it: a short plain text, then the HTML, which is the text the tab shows.
    return "From: News <news@example.org>\r\nTo: bob@example.org\r\nSubject: One line\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nThe news of the week.\r\n--b1\r\n"
           "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + html +
           "\r\n--b1--\r\n";
}

Pop3Settings plainPop3(quint16 port) {
    Pop3Settings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.user = QStringLiteral("bob");
    settings.password = QStringLiteral("s3cret");
    return settings;
}

struct Figures {
    double ms = 0;
    qint64 peakKiB = 0;  // growth of the peak resident size during the open
};

// Runs open Runs times; the median time and the largest peak growth.
template <typename Open>
Figures measure(Open open) {
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < Runs; ++i) {
        const bool reset = resetPeakMemory();
        const qint64 before = memoryKiB(reset ? "VmHWM" : "VmRSS");
        QElapsedTimer timer;
        timer.start();
        open();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (reset) figures.peakKiB = std::max(figures.peakKiB, memoryKiB("VmHWM") - before);
    }
    figures.ms = bench::median(times);
    return figures;
}

void print(const char* what, const Figures& figures, double mib) {
    std::printf("  %-36s %8.0f ms  %6.2f s/MiB  peak +%lld MiB\n", what, figures.ms, figures.ms / 1000 / mib,
                figures.peakKiB >> 10);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(QByteArray(argv[i]).toInt());
    if (sizes.empty()) sizes = {1, 2, 5};

    std::printf("Opening an HTML message on one line (median of %d opens; loopback scripted POP3 server)\n", Runs);
    try {
        for (const int mib : sizes) for (const Kind kind : {Kind::Markup, Kind::Picture, Kind::QuotedPrintable, Kind::Base64}) {
            const QByteArray message = oneLineHtmlMessage(qint64(mib) << 20, kind);
            std::printf("%d MiB of HTML, %s:\n", mib, KindNames[int(kind)]);

            FakeLineServer layerServer(servePop3({message}));
            Pop3Client client;
            client.connect(plainPop3(layerServer.port()));
            print("layer, raw RETR bytes", measure([&] { client.retrieve(1); }), mib);
            MailMessage object;
            print("layer, RETR into the message object", measure([&] { client.retrieve(1, object); }), mib);
            client.disconnect();
            layerServer.finish();

            FakeLineServer tabServer(servePop3({message}));
            AppFixture copy;
            PasswordScrambler scrambler;
            scrambler.LoadpasswrdArr();
            writeTableFile(copy.path(QStringLiteral("EMailCfg.cds")), TableDefs::emailConfig(),
                           {{{QStringLiteral("AccountName"), QStringLiteral("Bench")},
                             {QStringLiteral("POPServer"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("POPPort"), tabServer.port()},
                             {QStringLiteral("POPAccount"), QStringLiteral("bob")},
                             {QStringLiteral("POPPassword"), scrambler.ConvertPassword(QStringLiteral("s3cret"))}}});
            copy.writeSettings("[LAN]\nBroadcast=127.255.255.255\nDiscoveryPort=" +
                               QByteArray::number(lantest::freeUdpPort()) + "\n[Mail]\nTimeout=30\n");
            copy.startAndShow();
            copy.main().TabControl1->setCurrentWidget(copy.main().TabEMail);
            EMailReceive& receive = *copy.main().emailReceive;
            EMailTab& tab = *copy.main().emailTab;
            receive.EMRecvBtnClick();
            tab.StringGrid4->setCurrentCell(0, 0);
            // The first open is the whole row click; the others show the message again, since the
            // scripted server gives up on a client that is silent for 5 s.
            QElapsedTimer clickTimer;
            clickTimer.start();
            receive.StringGrid4Click();
            tab.Memo4->viewport()->grab();
            const double clickMs = double(clickTimer.nsecsElapsed()) / 1e6;
            if (!copy.dialogs.shown.isEmpty() || tab.Memo4->document()->isEmpty()) {
                std::fprintf(stderr, "The tab did not open the message: %s\n",
                             qPrintable(copy.dialogs.shown.value(0).text));
                return 1;
            }
            std::printf("  %-36s %8.0f ms  %6.2f s/MiB\n", "e-mail tab, first row click", clickMs, clickMs / 1000 / mib);
            // The memo lays the text out when it is painted.
            print("e-mail tab, message shown again", measure([&] {
                      tab.Memo4->clear();
                      receive.showMessage();
                      tab.Memo4->viewport()->grab();
                      QApplication::processEvents();
                  }),
                  mib);
            receive.POP.disconnect();
            tabServer.finish();
        }
    } catch (const MailError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
