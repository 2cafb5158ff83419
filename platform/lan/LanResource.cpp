#include "platform/lan/LanResource.h"

#include <QFile>

LanResource::LanResource(const LanRemoteProfile& sender, const QString& description,
                         const QString& filePath)
    : m_sender(sender), m_description(description), m_file(std::make_unique<QFile>(filePath)) {
    m_file->open(QIODevice::ReadOnly);
}

LanResource::~LanResource() {
    m_file->close();
    QFile::remove(m_file->fileName());
}

QString LanResource::filePath() const { return m_file->fileName(); }

qint64 LanResource::size() const { return m_file->size(); }

QIODevice& LanResource::stream() const { return *m_file; }
