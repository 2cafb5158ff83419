#include "harness/SystemCallWatch.h"

#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// Set and cleared by the watching thread; other threads only compare their id with it.
std::atomic<std::thread::id> watchingThread;
SystemCallWatch* watch = nullptr;

SystemCallWatch* watchOfThisThread() {
    return watchingThread.load() == std::this_thread::get_id() ? watch : nullptr;
}

QString pathOf(int fd) { return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget(); }

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

SystemCallWatch::SystemCallWatch() {
    watch = this;
    watchingThread = std::this_thread::get_id();
}

SystemCallWatch::~SystemCallWatch() {
    watchingThread = std::thread::id();
    watch = nullptr;
}

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    static bool inside = false;
    if (SystemCallWatch* w = watchOfThisThread(); w && !inside) {
        const QString path = pathOf(fd);
        w->synced << path;
        if (w->beforeSync) {
            inside = true;
            w->beforeSync(path);
            inside = false;
        }
    }
    return real(fd);
}

extern "C" int flock(int fd, int operation) noexcept {
    static const auto real = next<int (*)(int, int)>("flock");
    if (SystemCallWatch* w = watchOfThisThread();
        w && !w->failLocksUnder.isEmpty() && pathOf(fd).startsWith(w->failLocksUnder)) {
        errno = ENOLCK;
        return -1;
    }
    return real(fd, operation);
}
