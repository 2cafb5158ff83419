#pragma once

#include "platform/mail/protocol/ByteStream.h"

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

// An in-memory ByteStream: each read returns the next scripted chunk (never
// more), then 0 as if the server had closed; everything written is kept.
class ScriptedStream final : public ByteStream {
public:
    explicit ScriptedStream(QByteArrayList chunks);
    // Splits data into chunks of one byte each.
    static QByteArrayList byteAtATime(const QByteArray& data);

    void write(const QByteArray& data) override;
    qsizetype read(char* buffer, qsizetype maxSize) override;
    void startTls() override;
    bool isEncrypted() const override { return m_encrypted; }
    bool isOpen() const override { return m_open; }
    QByteArray localAddressLiteral() const override { return "[127.0.0.1]"; }
    void close() override { m_open = false; }

    // Shared with the test, which may outlive the stream's owner.
    std::shared_ptr<QByteArray> written() const { return m_written; }

private:
    QByteArrayList m_chunks;
    qsizetype m_offset = 0; // into the first chunk
    std::shared_ptr<QByteArray> m_written = std::make_shared<QByteArray>();
    bool m_encrypted = false;
    bool m_open = true;
};
