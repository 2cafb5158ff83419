#include "platform/lan/internal/CipherWorkers.h"

namespace lan {

CipherWorkers::CipherWorkers(QObject& home)
    : m_home(home), m_sealer(new QObject), m_opener(new QObject) {
    m_sealer->moveToThread(&m_sealThread);
    m_opener->moveToThread(&m_openThread);
    m_sealThread.start();
    m_openThread.start();
}

CipherWorkers::~CipherWorkers() {
    for (QThread* thread : {&m_sealThread, &m_openThread}) {
        thread->quit();
        thread->wait();
    }
    delete m_sealer;
    delete m_opener;
}

void CipherWorkers::seal(Job job) { run(*m_sealer, std::move(job)); }

void CipherWorkers::open(Job job) { run(*m_opener, std::move(job)); }

void CipherWorkers::run(QObject& worker, Job job) {
    QMetaObject::invokeMethod(
        &worker,
        [home = &m_home, job = std::move(job)] {
            QMetaObject::invokeMethod(home, job(), Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

}  // namespace lan
