#pragma once

#include <QString>
#include <QTemporaryFile>

namespace lan {

// A payload being received, written to a file of its own in the spool folder as it arrives.
// The file is removed with this object unless it was completed and released.
class ResourceSpool {
public:
    explicit ResourceSpool(const QString& folder);

    bool open();
    bool append(const QByteArray& data);
    // Flushes and closes the file; false when it could not be written whole.
    bool complete();
    // Hands the completed file on: its path; it is no longer removed by this object.
    QString release();

    qint64 size() const { return m_size; }
    QString errorString() const { return m_file.errorString(); }

private:
    void startWriteback();

    QTemporaryFile m_file;
    qint64 m_size = 0;
    qint64 m_writtenBack = 0;  // bytes the disk was asked to write
};

}  // namespace lan
