// Sends a file (1 GiB, or the MiB given as the only argument) from one complete copy of the
// program to another over loopback through the program's own file send, and the same bytes
// through a plain TCP copy over loopback (the floor), in alternating rounds; prints both
// throughputs (medians), their ratio and the process's peak memory around the transfers.
// Run: scripts/isolated env QT_QPA_PLATFORM=offscreen build-bench/bench/messaging/bench_transfer
// [MiB]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/messaging/BenchSupport.h"
#include "messaging/ChatTab.h"
#include "messaging/Peers.h"
#include "messaging/Sending.h"
#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/support/AppFixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1 << 20;
constexpr qint64 kCopyBuffer =
    64 * 1024;  // the plain copy's reads and writes, as big as the program's chunks
constexpr qint64 kMaxMebibytes = 1 << 20;
constexpr qint64 kJudgedMebibytes = 256;  // a smaller file hides in the copies' working memory
constexpr int kRounds = 3;                // single runs of a second or less vary a lot
constexpr int kSampledBlocks = 16;
constexpr qint64 kSampleSize = 4096;

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

[[noreturn]] void failErrno(const char* what) {
    throw std::runtime_error(std::string("plain TCP copy: ") + what + ": " + std::strerror(errno));
}

// A file of `size` bytes of a pattern no two blocks share, written a mebibyte at a time.
void writeSource(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(u"cannot create %1: %2"_s.arg(path, file.errorString()));
    QByteArray chunk(MiB, Qt::Uninitialized);
    quint64 state = 0x9e3779b97f4a7c15ULL;
    for (qint64 written = 0; written < size; written += MiB) {
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qint64 i = 0; i < MiB / qint64(sizeof(quint64)); ++i) {
            state += 0x9e3779b97f4a7c15ULL;  // splitmix64
            quint64 z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            words[i] = z ^ (z >> 31);
        }
        if (file.write(chunk) != MiB) fail(u"cannot write %1: %2"_s.arg(path, file.errorString()));
    }
    if (!file.flush()) fail(u"cannot write %1: %2"_s.arg(path, file.errorString()));
}

// Checks that `copy` has the size of `source` and the same bytes in blocks spread over it.
void checkCopy(const QString& source, const QString& copy, const char* how) {
    QFile a(source);
    QFile b(copy);
    if (!a.open(QIODevice::ReadOnly)) fail(u"cannot read %1: %2"_s.arg(source, a.errorString()));
    if (!b.open(QIODevice::ReadOnly))
        fail(u"%1: cannot read the received file %2: %3"_s.arg(QLatin1StringView(how), copy,
                                                               b.errorString()));
    if (a.size() != b.size()) {
        fail(u"%1: the received file has %2 bytes, not %3"_s.arg(QLatin1StringView(how))
                 .arg(b.size())
                 .arg(a.size()));
    }
    const qint64 last = a.size() - kSampleSize;
    for (int i = 0; i < kSampledBlocks; ++i) {
        const qint64 offset = last * i / (kSampledBlocks - 1);
        if (!a.seek(offset) || !b.seek(offset) || a.read(kSampleSize) != b.read(kSampleSize)) {
            fail(u"%1: the received file differs from the sent one at byte %2"_s
                     .arg(QLatin1StringView(how))
                     .arg(offset));
        }
    }
}

// A socket descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool setTimeouts(int fd) {
    const timeval limit{30, 0};  // loopback never pauses this long unless something is broken
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// Receives one connection on `listener` into the file `path` until the sender closes it;
// returns an error text, empty on success.
std::string receiveInto(int listener, const QString& path) {
    const Fd connection(::accept(listener, nullptr, nullptr));
    if (connection.get() < 0) return std::string("accept: ") + std::strerror(errno);
    const Fd out(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (out.get() < 0) return "cannot create " + path.toStdString() + ": " + std::strerror(errno);
    std::array<char, kCopyBuffer> buffer;
    for (;;) {
        const ssize_t n = ::read(connection.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("receiving: ") + std::strerror(errno);
        if (n == 0) return {};
        if (!writeAll(out.get(), buffer.data(), n))
            return "writing " + path.toStdString() + ": " + std::strerror(errno);
    }
}

// Copies `source` to `target` through one TCP connection on 127.0.0.1: the floor. Seconds.
double plainTcpCopy(const QString& source, const QString& target) {
    const Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    if (listener.get() < 0) failErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        failErrno("bind");
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        failErrno("getsockname");
    if (::listen(listener.get(), 1) != 0) failErrno("listen");
    if (!setTimeouts(listener.get())) failErrno("setting socket timeouts");

    QElapsedTimer timer;
    timer.start();
    std::string receiveError;
    std::thread receiver([&] { receiveError = receiveInto(listener.get(), target); });
    std::string sendError;
    {
        const Fd connection(::socket(AF_INET, SOCK_STREAM, 0));
        const Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY));
        std::array<char, kCopyBuffer> buffer;
        if (connection.get() < 0 || in.get() < 0) {
            sendError = std::string("opening: ") + std::strerror(errno);
        } else {
            if (!setTimeouts(connection.get()) ||
                ::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
                sendError = std::string("connect: ") + std::strerror(errno);
            }
            while (sendError.empty()) {
                const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) sendError = std::string("reading the file: ") + std::strerror(errno);
                if (n <= 0) break;
                if (!writeAll(connection.get(), buffer.data(), n))
                    sendError = std::string("sending: ") + std::strerror(errno);
            }
        }
    }  // closing the connection ends the receiver's loop
    receiver.join();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!sendError.empty()) throw std::runtime_error("plain TCP copy: " + sendError);
    if (!receiveError.empty()) throw std::runtime_error("plain TCP copy: " + receiveError);
    return seconds;
}

// A /proc/self/status field in KiB (VmHWM: the process's peak resident memory so far).
qint64 statusKiB(const QByteArray& field) {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(u"cannot read /proc/self/status"_s);
    for (QByteArray line = status.readLine(4096); !line.isEmpty(); line = status.readLine(4096)) {
        if (line.startsWith(field + ':')) {
            bool ok = false;
            const qint64 kib =
                line.mid(field.size() + 1).trimmed().chopped(2).trimmed().toLongLong(&ok);
            if (ok) return kib;
        }
    }
    fail(u"/proc/self/status has no %1 line"_s.arg(QLatin1StringView(field)));
}

QString dialogTexts(const AppFixture& copy) {
    QStringList texts;
    for (const ScriptedDialogs::Shown& shown : copy.dialogs.shown)
        texts << shown.kind + u": "_s + shown.text;
    return texts.join(u"; "_s);
}

// Two complete copies on roots under a folder, listing each other; the first sends to the second.
class CopyPair {
public:
    explicit CopyPair(const QString& folder) : ann_(folder + u"/ann"_s), bob_(folder + u"/bob"_s) {
        const quint16 port = lantest::freeUdpPort();
        if (port == 0) fail(u"no free UDP port on 127.0.0.1 for discovery"_s);
        for (auto [copy, user] : {std::pair{&ann_, u"Ann"_s}, std::pair{&bob_, u"Bob"_s}}) {
            if (!QDir().mkpath(copy->root())) fail(u"cannot create %1"_s.arg(copy->root()));
            copy->writeLoopbackLanSettings(port);
            writeTableFile(copy->path(u"Options.cds"_s), TableDefs::options(),
                           {{{u"LocalUser"_s, user}, {u"ByPassList"_s, true}}});
        }
        ann_.startAndShow(1);
        bob_.startAndShow(2);
        const bool listed = bench::waitUntil(
            [&] {
                return ann_.main().peers->CMBUSERS->count() == 1 &&
                       bob_.main().peers->CMBUSERS->count() == 1 && ann_.main().WKConnected;
            },
            60s);
        if (!listed) fail(u"the two copies did not list each other within 60 s"_s);
    }

    // Ticks `source` in the sender's file list and sends it; seconds until the receiver lists it
    // whole on disk. `received` is its path there.
    double send(const QString& source, qint64 size, QString& received) {
        ChatTab& chat = *ann_.main().chatTab;
        QListWidget* arrivals = bob_.main().chatTab->ListBox2;
        const int expected = arrivals->count() + 1;
        QElapsedTimer timer;
        timer.start();
        chat.ListBox2->clear();
        const int row = chat.addFileRow(source, u"To Send"_s);
        chat.ListBox2->item(row)->setCheckState(Qt::Checked);
        chat.ListBox2->setCurrentRow(row);
        try {
            ann_.main().sending->SendFileBtnClick();
        } catch (const std::exception& error) {
            fail(u"the program's file send failed: %1"_s.arg(QString::fromUtf8(error.what())));
        }
        const bool arrived = bench::waitUntil(
            [&] {
                return arrivals->count() == expected &&
                       QFileInfo(arrivals->item(expected - 1)->text()).size() == size;
            },
            600s);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!arrived) {
            fail(
                u"the file did not arrive whole within 600 s (receiver's file rows: %1 of %2; "
                u"sender's messages: [%3]; receiver's messages: [%4])"_s.arg(arrivals->count())
                    .arg(expected)
                    .arg(dialogTexts(ann_), dialogTexts(bob_)));
        }
        received = arrivals->item(expected - 1)->text();
        return seconds;
    }

private:
    AppFixture ann_;
    AppFixture bob_;
};

double mibPerSecond(qint64 size, double seconds) { return double(size) / MiB / seconds; }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printRates(const char* what, qint64 size, const std::vector<double>& seconds) {
    std::vector<double> rates;
    for (const double s : seconds) rates.push_back(mibPerSecond(size, s));
    std::printf("%-58s %8.1f MiB/s median of %zu (%.1f to %.1f)\n", what, median(rates),
                rates.size(), *std::min_element(rates.begin(), rates.end()),
                *std::max_element(rates.begin(), rates.end()));
}

void removeFile(const QString& path) {
    if (!QFile::remove(path)) fail(u"cannot remove %1"_s.arg(path));
}

int run(qint64 mebibytes) {
    const qint64 size = mebibytes * MiB;
    QTemporaryDir folder;
    if (!folder.isValid())
        fail(u"cannot create a temporary folder: %1"_s.arg(folder.errorString()));
    const qint64 free = QStorageInfo(folder.path()).bytesAvailable();
    if (free < 2 * size + 256 * MiB) {
        fail(u"%1 has %2 MiB free; the benchmark needs %3 MiB (the file and one copy of it)"_s
                 .arg(folder.path())
                 .arg(free / MiB)
                 .arg(2 * mebibytes + 256));
    }
    const QString source = folder.filePath(u"bench.bin"_s);
    const QString plainTarget = folder.filePath(u"plain-copy.bin"_s);
    std::printf(
        "file: %lld MiB in %s (removed at the end); %d rounds, each a plain TCP copy then the "
        "program's send\n",
        mebibytes, qPrintable(folder.path()), kRounds);
    std::fflush(stdout);
    writeSource(source, size);

    CopyPair copies(folder.path());
    std::vector<double> plainSeconds;
    std::vector<double> programSeconds;
    const qint64 hwmBeforeKiB = statusKiB("VmHWM");
    for (int round = 0; round < kRounds; ++round) {
        ::sync();  // no run pays for writing back an earlier one's data
        plainSeconds.push_back(plainTcpCopy(source, plainTarget));
        checkCopy(source, plainTarget, "plain TCP copy");
        removeFile(plainTarget);
        ::sync();
        QString received;
        programSeconds.push_back(copies.send(source, size, received));
        checkCopy(source, received, "program's file send");
        removeFile(received);
    }
    const qint64 hwmAfterKiB = statusKiB("VmHWM");
    const qint64 rssAfterKiB = statusKiB("VmRSS");

    const std::string plain = "plain TCP copy over loopback (" +
                              std::to_string(kCopyBuffer / 1024) + " KiB reads and writes):";
    printRates(plain.c_str(), size, plainSeconds);
    printRates("program's file send, one copy to another:", size, programSeconds);
    std::printf(
        "  (the program's time runs from the send until the receiver lists the file whole on "
        "disk)\n");
    std::printf("ratio program / plain TCP (medians): %.2f\n",
                median(plainSeconds) / median(programSeconds));
    const double growthMiB = double(hwmAfterKiB - hwmBeforeKiB) / 1024;
    std::printf(
        "peak memory (VmHWM of the process, which holds both copies): %.1f MiB before the "
        "transfers, %.1f MiB after; growth during the transfers %.1f MiB (VmRSS after: %.1f MiB)\n",
        double(hwmBeforeKiB) / 1024, double(hwmAfterKiB) / 1024, growthMiB,
        double(rssAfterKiB) / 1024);
    std::printf(
        "the receiving side must not hold the file in memory: the growth must stay far below the "
        "file's %lld MiB: ",
        mebibytes);
    if (mebibytes < kJudgedMebibytes) {
        std::printf("not judged for files under %lld MiB\n", kJudgedMebibytes);
        return 0;
    }
    const bool held = growthMiB > double(mebibytes) / 4;
    std::printf("%s\n", held ? "NOT MET" : "met");
    return held ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const QByteArray argument = argc == 2 ? QByteArray(argv[1]) : QByteArrayLiteral("1024");
    bool ok = false;
    const qint64 mebibytes = argument.toLongLong(&ok);
    if (argc > 2 || !ok || mebibytes < 1 || mebibytes > kMaxMebibytes) {
        std::fprintf(stderr, "usage: %s [MiB]   (the file's size, 1 to %lld; 1024 unless given)\n",
                     argv[0], kMaxMebibytes);
        return 2;
    }
    if (!bench::isolatedOrRefuse(argv[0])) return 2;
    QApplication app(argc, argv);
    try {
        return run(mebibytes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_transfer: %s\n", error.what());
        return 1;
    }
}
