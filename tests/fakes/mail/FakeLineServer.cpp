#include "tests/fakes/mail/FakeLineServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace {

constexpr int WaitMilliseconds = 5000;

ssl_ctx_st* serverContext(const PemIdentity& identity)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* certificateBio = BIO_new_mem_buf(identity.certificate.constData(), int(identity.certificate.size()));
    BIO* keyBio = BIO_new_mem_buf(identity.key.constData(), int(identity.key.size()));
    X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    const bool ok = context && certificate && key && SSL_CTX_use_certificate(context, certificate) == 1
        && SSL_CTX_use_PrivateKey(context, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    if (!ok) {
        SSL_CTX_free(context);
        throw std::runtime_error("fake server: unusable TLS identity");
    }
    return context;
}

} // namespace

FakeSession::FakeSession(int fd, int cancelFd, ssl_ctx_st* tls, QByteArrayList& received, std::mutex& mutex)
    : m_fd(fd)
    , m_cancelFd(cancelFd)
    , m_tlsContext(tls)
    , m_received(received)
    , m_mutex(mutex)
{
}

FakeSession::~FakeSession()
{
    close();
    // Reading what is left keeps close() from answering with a reset, which
    // could overtake the end of the stream on the client's side.
    char sink[4096];
    while (::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    if (m_ssl)
        SSL_free(m_ssl);
    ::close(m_fd);
}

void FakeSession::waitReadable()
{
    if (m_ssl && SSL_pending(m_ssl) > 0)
        return;
    pollfd entries[2] = { { m_fd, POLLIN, 0 }, { m_cancelFd, POLLIN, 0 } };
    const int ready = ::poll(entries, 2, WaitMilliseconds);
    if (ready == 0)
        throw FakeScriptFailure { QStringLiteral("timed out waiting for the client") };
    if (ready < 0 || entries[1].revents)
        throw FakeScriptFailure { QStringLiteral("the fake server was stopped") };
}

qsizetype FakeSession::receive(char* buffer, qsizetype size)
{
    waitReadable();
    if (m_ssl) {
        const int received = SSL_read(m_ssl, buffer, int(size));
        return received > 0 ? received : 0;
    }
    const ssize_t received = ::recv(m_fd, buffer, size_t(size), 0);
    return received > 0 ? received : 0;
}

void FakeSession::send(const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const qsizetype sent = m_ssl ? SSL_write(m_ssl, data.constData() + done, int(data.size() - done))
                                     : ::send(m_fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (sent <= 0)
            throw FakeScriptFailure { QStringLiteral("could not send to the client") };
        done += sent;
    }
}

void FakeSession::sendByteAtATime(const QByteArray& data)
{
    for (const char byte : data) {
        send(QByteArray(1, byte));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

QByteArray FakeSession::readLine()
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            std::lock_guard lock(m_mutex);
            m_received.append(line);
            return line;
        }
        char chunk[16384];
        const qsizetype received = receive(chunk, sizeof chunk);
        if (received == 0)
            throw FakeScriptFailure { QStringLiteral("the client closed the connection") };
        m_buffer.append(chunk, received);
    }
}

void FakeSession::expect(const QByteArray& line)
{
    const QByteArray actual = readLine();
    if (actual != line)
        throw FakeScriptFailure { QStringLiteral("expected \"%1\", the client sent \"%2\"")
                                      .arg(QString::fromUtf8(line), QString::fromUtf8(actual)) };
}

void FakeSession::answer(const QByteArray& command, const QByteArray& reply)
{
    expect(command);
    send(reply + "\r\n");
}

QByteArray FakeSession::readUntilDot()
{
    QByteArray lines;
    for (QByteArray line = readLine(); line != "."; line = readLine())
        lines += line + "\r\n";
    return lines;
}

bool FakeSession::startTls()
{
    if (!m_tlsContext)
        throw FakeScriptFailure { QStringLiteral("the fake server has no TLS identity") };
    m_ssl = SSL_new(m_tlsContext);
    SSL_set_fd(m_ssl, m_fd);
    if (SSL_accept(m_ssl) == 1)
        return true;
    ERR_clear_error();
    SSL_free(m_ssl);
    m_ssl = nullptr;
    return false;
}

bool FakeSession::clientClosed()
{
    if (!m_buffer.isEmpty())
        return false;
    char chunk[16384];
    const qsizetype received = receive(chunk, sizeof chunk);
    m_buffer.append(chunk, received);
    return received == 0;
}

void FakeSession::close()
{
    if (m_ssl)
        SSL_shutdown(m_ssl);
    ::shutdown(m_fd, SHUT_WR);
}

FakeLineServer::FakeLineServer(Script script, std::optional<PemIdentity> identity, Tls tls)
{
    if (identity)
        m_tlsContext = serverContext(*identity);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 1) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(m_cancelPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread(&FakeLineServer::run, this, std::move(script), tls);
}

FakeLineServer::~FakeLineServer()
{
    if (m_thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write(m_cancelPipe[1], &stop, 1);
        m_thread.join();
    }
    ::close(m_listenFd);
    ::close(m_cancelPipe[0]);
    ::close(m_cancelPipe[1]);
    SSL_CTX_free(m_tlsContext);
}

void FakeLineServer::run(Script script, Tls tls)
{
    // A client that hangs up must not kill the test with SIGPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    QString failure;
    pollfd entries[2] = { { m_listenFd, POLLIN, 0 }, { m_cancelPipe[0], POLLIN, 0 } };
    const int ready = ::poll(entries, 2, WaitMilliseconds);
    const int fd = ready > 0 && entries[0].revents ? ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (fd < 0) {
        std::lock_guard lock(m_mutex);
        m_failure = QStringLiteral("no client connected");
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval timeout { WaitMilliseconds / 1000, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    FakeSession session(fd, m_cancelPipe[0], m_tlsContext, m_received, m_mutex);
    bool completed = false;
    try {
        if (tls == Tls::Implicit && !session.startTls())
            throw FakeScriptFailure { QStringLiteral("the client did not complete the TLS handshake") };
        script(session);
        completed = true;
    } catch (const FakeScriptFailure& scriptFailure) {
        failure = scriptFailure.message;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    std::lock_guard lock(m_mutex);
    m_completed = completed;
    m_failure = failure;
}

bool FakeLineServer::finish()
{
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_completed && m_failure.isEmpty();
}

QString FakeLineServer::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

QByteArrayList FakeLineServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}
