#include "platform/lan/internal/ResourceSpool.h"

#include <QDir>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace lan {

using namespace Qt::StringLiterals;

namespace {
// How much arrives before the disk is asked to write it.
constexpr qint64 WritebackStep = 8 << 20;
}  // namespace

ResourceSpool::ResourceSpool(const QString& folder)
    : m_file(QDir(folder).filePath(u"resource-XXXXXX.part"_s)) {}

bool ResourceSpool::open() { return m_file.open(); }

bool ResourceSpool::append(const QByteArray& data) {
    if (m_file.write(data) != data.size()) return false;
    m_size += data.size();
    if (m_size - m_writtenBack >= WritebackStep) startWriteback();
    return true;
}

void ResourceSpool::startWriteback() {
#ifdef Q_OS_LINUX
    // Without waiting for it: the disk writes while the rest arrives, so that flushing the whole
    // file at its end (the program's fsync) waits for the last part only, not for all of it.
    // A failure costs nothing but that: the data is written when the file is flushed.
    if (m_file.flush()) {
        ::sync_file_range(m_file.handle(), m_writtenBack, m_size - m_writtenBack, SYNC_FILE_RANGE_WRITE);
    }
#endif
    m_writtenBack = m_size;
}

bool ResourceSpool::complete() {
    const bool flushed = m_file.flush();
    m_file.close();
    return flushed && m_file.error() == QFileDevice::NoError;
}

QString ResourceSpool::release() {
    m_file.setAutoRemove(false);
    return m_file.fileName();
}

}  // namespace lan
