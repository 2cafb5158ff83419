#include "platform/lan/internal/ResourceSpool.h"

#include <QDir>

namespace lan {

using namespace Qt::StringLiterals;

ResourceSpool::ResourceSpool(const QString& folder)
    : m_file(QDir(folder).filePath(u"resource-XXXXXX.part"_s)) {}

bool ResourceSpool::open() { return m_file.open(); }

bool ResourceSpool::append(const QByteArray& data) {
    if (m_file.write(data) != data.size()) return false;
    m_size += data.size();
    return true;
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
