#pragma once

#include <QtGlobal>
#include <ctime>

// The processor time this thread has used, in milliseconds. Unlike the wall clock it does not
// grow while the thread waits its turn on a busy machine: a bound on the work done.
inline qint64 threadCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}
