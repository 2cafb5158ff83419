/*
 * Runs an OpenSSL client session whose input and output are memory BIOs, with drive pumping bytes
 * between them and the TcpSocket. The constructor sets up verification, host name checking and
 * SNI, then completes the handshake through drive before returning. write, read and shutdown all
 * reuse that pump. fail turns errors into MailError, preferring the certificate verification
 * reason during the handshake.
 */
#include "platform/mail/protocol/TlsSession.h"

#include "platform/mail/protocol/MailError.h"
#include "platform/mail/protocol/TcpSocket.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <climits>

namespace {

QString lastOpenSslError()
{
    // Peeks rather than pops, and relies on ERR_clear_error before each OpenSSL call so that the
    // reason belongs to that call.
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error ? ERR_reason_error_string(error) : nullptr;
    return reason ? QString::fromUtf8(reason) : QStringLiteral("unknown TLS error");
}

bool isAddressLiteral(const QByteArray& host)
{
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.constData(), address) == 1 || ::inet_pton(AF_INET6, host.constData(), address) == 1;
}

} // namespace

void TlsSession::ContextDeleter::operator()(ssl_ctx_st* context) const
{
    SSL_CTX_free(context);
}

void TlsSession::SslDeleter::operator()(ssl_st* ssl) const
{
    SSL_free(ssl);
}

TlsSession::TlsSession(TcpSocket& socket, const QString& host, const QString& caFile)
    : m_socket(socket)
{
    // An empty name would switch the host name check off.
    if (host.isEmpty())
        throw MailError(QStringLiteral("A secure connection needs the server's host name"));

    ERR_clear_error();
    m_context.reset(SSL_CTX_new(TLS_client_method()));
    if (!m_context)
        throw MailError(QStringLiteral("Could not set up TLS: %1").arg(lastOpenSslError()));
    SSL_CTX_set_min_proto_version(m_context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(m_context.get()) != 1)
        throw MailError(QStringLiteral("Could not load the system's trusted certificates: %1").arg(lastOpenSslError()));
    if (!caFile.isEmpty()
        && SSL_CTX_load_verify_locations(m_context.get(), QFile::encodeName(caFile).constData(), nullptr) != 1)
        throw MailError(QStringLiteral("Could not read the trusted certificate file %1: %2").arg(caFile, lastOpenSslError()));

    m_ssl.reset(SSL_new(m_context.get()));
    if (!m_ssl)
        throw MailError(QStringLiteral("Could not set up TLS: %1").arg(lastOpenSslError()));
    const QByteArray name = host.toUtf8();
    // SSL_set1_host checks an address literal against the certificate's IP entries.
    if (SSL_set1_host(m_ssl.get(), name.constData()) != 1)
        throw MailError(QStringLiteral("Cannot check a certificate against the host name %1").arg(host));
    // SNI carries host names only, so an IP address is checked through SSL_set1_host but not sent
    // as a server name.
    if (!isAddressLiteral(name))
        SSL_set_tlsext_host_name(m_ssl.get(), name.constData());
    // The SSL object takes ownership of both memory BIOs and frees them with itself. Received
    // bytes are written into the first, and the second holds what must be sent.
    SSL_set_bio(m_ssl.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_connect_state(m_ssl.get());

    if (drive(Stage::Handshake, [this] { return SSL_do_handshake(m_ssl.get()); }) <= 0)
        throw MailError(QStringLiteral("%1 closed the connection during the TLS handshake").arg(m_socket.endpoint()));
    if (SSL_get_verify_result(m_ssl.get()) != X509_V_OK)
        fail(Stage::Handshake);
    // The verify result stays X509_V_OK when no certificate was shown at all, so its absence is
    // checked on its own.
    if (!SSL_get0_peer_certificate(m_ssl.get()))
        throw MailError(QStringLiteral("Secure connection to %1 failed: the server showed no certificate")
                            .arg(m_socket.endpoint()));
}

TlsSession::~TlsSession() = default;

template <typename Operation>
int TlsSession::drive(Stage stage, Operation operation)
{
    char buffer[16384];
    for (;;) {
        ERR_clear_error();
        const int result = operation();
        const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl.get(), result);
        // Output is sent after every call, including one that wants to read. The handshake's first
        // records exist only in the memory buffer, and without this step both sides would wait on
        // each other until the timeout.
        flushOutput();
        switch (error) {
        case SSL_ERROR_NONE:
            return result;
        // A close_notify from the server and a plain socket close both end as 0, which read
        // reports as end of stream.
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ: {
            const qsizetype received = m_socket.receive(buffer, sizeof buffer);
            if (received == 0)
                return 0;
            // The received bytes are handed to OpenSSL, and the loop calls the operation again.
            BIO_write(SSL_get_rbio(m_ssl.get()), buffer, int(received));
            break;
        }
        default:
            fail(stage);
        }
    }
}

void TlsSession::flushOutput()
{
    BIO* output = SSL_get_wbio(m_ssl.get());
    char buffer[16384];
    int pending;
    while ((pending = BIO_read(output, buffer, sizeof buffer)) > 0)
        m_socket.sendAll(buffer, pending);
}

void TlsSession::fail(Stage stage) const
{
    const long verification = SSL_get_verify_result(m_ssl.get());
    // During the handshake, a failed certificate check gives the verification reason instead of
    // the last OpenSSL error.
    if (stage == Stage::Handshake && verification != X509_V_OK)
        throw MailError(QStringLiteral("Secure connection to %1 failed: certificate verify failed: %2")
                            .arg(m_socket.endpoint(), QString::fromUtf8(X509_verify_cert_error_string(verification))));
    throw MailError(QStringLiteral("Secure connection to %1 failed: %2").arg(m_socket.endpoint(), lastOpenSslError()));
}

void TlsSession::write(const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // A few records at a time: the memory buffer between OpenSSL and the socket stays small.
        const int chunk = int(std::min<qsizetype>(data.size() - done, 64 * 1024));
        const int written = drive(Stage::Write, [&] { return SSL_write(m_ssl.get(), data.constData() + done, chunk); });
        if (written <= 0)
            throw MailError(QStringLiteral("%1 closed the connection").arg(m_socket.endpoint()));
        done += written;
    }
}

qsizetype TlsSession::read(char* buffer, qsizetype maxSize)
{
    // SSL_read takes an int size, so larger buffers are read at most INT_MAX bytes at a time.
    const int size = int(std::min<qsizetype>(maxSize, INT_MAX));
    return drive(Stage::Read, [&] { return SSL_read(m_ssl.get(), buffer, size); });
}

void TlsSession::shutdown()
{
    ERR_clear_error();
    // The result is ignored, since the server's close_notify is not awaited; a failed send in
    // flushOutput still throws MailError.
    SSL_shutdown(m_ssl.get());
    flushOutput();
}
