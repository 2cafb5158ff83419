/*
 * Gives the mail protocols a byte stream over a TcpSocket that can be switched to TLS, either at
 * connect time when implicitTls is set or later through startTls. Once a TlsSession exists, write
 * and read go through it instead of the bare socket, and close ends TLS before the socket.
 * socketStreamFactory hands out a factory that opens one such stream per call.
 */
#include "platform/mail/protocol/ByteStream.h"

#include "platform/mail/protocol/MailError.h"
#include "platform/mail/protocol/TcpSocket.h"
#include "platform/mail/protocol/TlsSession.h"

namespace {

class SocketStream final : public ByteStream {
public:
    explicit SocketStream(const StreamOptions& options)
        : m_options(options)
        , m_socket(options)
    {
        // The socket is already connected by the member initializer, so the handshake runs before
        // the constructor returns, and a failed one throws out of it.
        if (options.implicitTls)
            startTls();
    }

    ~SocketStream() override { close(); }

    void beginExchange() override { m_socket.beginExchange(); }

    void write(const QByteArray& data) override
    {
        if (m_tls)
            m_tls->write(data);
        else
            m_socket.sendAll(data.constData(), data.size());
    }

    qsizetype read(char* buffer, qsizetype maxSize) override
    {
        return m_tls ? m_tls->read(buffer, maxSize) : m_socket.receive(buffer, maxSize);
    }

    void startTls() override
    {
        if (m_tls)
            throw MailError(QStringLiteral("The connection to %1 is already secure").arg(m_socket.endpoint()));
        try {
            m_tls = std::make_unique<TlsSession>(m_socket, m_options.host, m_options.caFile);
        } catch (const MailError&) {
            m_socket.close(); // never go on in plain text after a failed upgrade
            throw;
        }
    }

    bool isEncrypted() const override { return m_tls != nullptr; }
    bool isOpen() const override { return m_socket.isOpen(); }
    QByteArray localAddressLiteral() const override { return m_socket.localAddressLiteral(); }

    void close() override
    {
        // TLS goes first so that close_notify still has a socket to travel over; m_tls is reset
        // even when shutdown fails, so a second close only closes the socket again.
        if (m_tls) {
            try {
                m_tls->shutdown();
            } catch (const MailError&) {
                // The peer is gone already; nothing more to tell it.
            }
            m_tls.reset();
        }
        m_socket.close();
    }

private:
    StreamOptions m_options;
    TcpSocket m_socket;
    // Declared after m_socket so it is destroyed first, because the TlsSession keeps a reference
    // to the socket.
    std::unique_ptr<TlsSession> m_tls;
};

class SocketStreamFactory final : public StreamFactory {
public:
    std::unique_ptr<ByteStream> open(const StreamOptions& options) override
    {
        return std::make_unique<SocketStream>(options);
    }
};

} // namespace

std::shared_ptr<StreamFactory> socketStreamFactory()
{
    return std::make_shared<SocketStreamFactory>();
}
