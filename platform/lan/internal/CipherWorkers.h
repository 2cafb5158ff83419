#pragma once

#include <QObject>
#include <QThread>
#include <functional>

namespace lan {

// The two threads that seal and open a manager's protected frames, so that the cipher runs
// beside the socket and the file rather than in turn with them. Jobs of one kind run one after
// the other in the order they were given; their results are handed back, in that order, on
// the thread of `home`.
class CipherWorkers {
public:
    explicit CipherWorkers(QObject& home);
    ~CipherWorkers();  // waits for running jobs; jobs not started are dropped
    CipherWorkers(const CipherWorkers&) = delete;
    CipherWorkers& operator=(const CipherWorkers&) = delete;

    // job runs on the sealing (or opening) thread; the function it returns runs on home's thread.
    using Job = std::function<std::function<void()>()>;
    void seal(Job job);
    void open(Job job);

private:
    void run(QObject& worker, Job job);

    QObject& m_home;
    QThread m_sealThread;
    QThread m_openThread;
    QObject* m_sealer;
    QObject* m_opener;
};

}  // namespace lan
