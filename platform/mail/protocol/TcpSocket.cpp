/*
 * Implements a blocking-style TCP client on a non-blocking descriptor, where every wait is a poll
 * bounded by two clocks: the idle timeout for one stall, and an exchange allowance that grows with
 * the bytes moved. The constructor resolves the host, tries each address in turn and starts the
 * first exchange. Callers call beginExchange before each later exchange so that m_exchange and
 * m_moved start over. sendAll and receive retry on EINTR and wait through waitFor on EAGAIN, which
 * throws MailError naming the bound that ran out.
 */
#include "platform/mail/protocol/TcpSocket.h"

#include "platform/mail/protocol/ByteStream.h"
#include "platform/mail/protocol/MailError.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Clamps to int for poll. An expired timer gives 0, so poll returns at once, and a forever timer
// gives -1, so poll waits without bound.
int pollMilliseconds(const QDeadlineTimer& deadline)
{
    const qint64 left = deadline.remainingTime();
    return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(left);
}

// Starts a non-blocking connect to one address; returns the descriptor, or -1
// with errno set.
int startConnect(const addrinfo& address)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0 || errno == EINPROGRESS)
        return fd;
    // close may overwrite errno, so the connect error is saved and restored for the caller's
    // systemError.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

TcpSocket::TcpSocket(const StreamOptions& options)
    : m_host(options.host)
    , m_port(options.port)
    , m_timeout(options.timeout)
    , m_allowance(options.exchangeAllowance)
    , m_floorRate(std::max<qint64>(options.floorRate, 1))
{
    const QString& host = m_host;
    const quint16 port = m_port;
    // Connecting gets the shorter of the idle timeout and the exchange allowance.
    const std::chrono::milliseconds timeout = std::min(m_timeout, m_allowance);
    beginExchange();
    if (host.isEmpty())
        throw MailError(QStringLiteral("No mail server is set: the host name is empty"));
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int status = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &addresses);
    if (status != 0)
        throw MailError(QStringLiteral("Could not find the mail server %1: %2")
                            .arg(host, QString::fromLocal8Bit(::gai_strerror(status))));

    // One deadline covers all addresses, so a later address only gets what is left; once it has
    // run out, poll returns 0 at once and that address fails with ETIMEDOUT.
    const QDeadlineTimer deadline(timeout);
    QString lastError = QStringLiteral("no address");
    for (const addrinfo* address = addresses; address && m_fd < 0; address = address->ai_next) {
        const int fd = startConnect(*address);
        if (fd < 0) {
            lastError = systemError(errno);
            continue;
        }
        // A non-blocking connect has finished when the socket turns writable, and SO_ERROR then
        // tells whether it succeeded.
        pollfd entry { fd, POLLOUT, 0 };
        const int ready = ::poll(&entry, 1, pollMilliseconds(deadline));
        int error = 0;
        socklen_t length = sizeof error;
        if (ready <= 0)
            error = ready == 0 ? ETIMEDOUT : errno;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0) {
            m_fd = fd;
        } else {
            lastError = systemError(error);
            ::close(fd);
        }
    }
    ::freeaddrinfo(addresses);
    if (m_fd < 0)
        throw MailError(QStringLiteral("Could not connect to %1: %2").arg(endpoint(), lastError));
}

TcpSocket::~TcpSocket()
{
    close();
}

QString TcpSocket::endpoint() const
{
    return m_host + QLatin1Char(':') + QString::number(m_port);
}

void TcpSocket::beginExchange()
{
    m_exchange.start();
    m_moved = 0;
}

qint64 TcpSocket::exchangeTimeLeft() const
{
    // The allowance plus one second for each floorRate bytes moved, minus the time spent. For
    // example, with a 30000 ms allowance and a floorRate of 10240, 1048576 bytes moved add 102400
    // ms, so the exchange may run 132400 ms in all.
    return m_allowance.count() + m_moved * 1000 / m_floorRate - m_exchange.elapsed();
}

void TcpSocket::waitFor(short events, const QDeadlineTimer& idle) const
{
    for (;;) {
        const qint64 exchangeLeft = std::max<qint64>(exchangeTimeLeft(), 0);
        // Waits on whichever bound is nearer. A forever idle timer reports -1 as its remaining
        // time, so it is tested apart and the exchange bound is taken.
        const bool exchangeFirst = exchangeLeft < idle.remainingTime() || idle.isForever();
        pollfd entry { m_fd, events, 0 };
        const int ready = ::poll(&entry, 1, pollMilliseconds(exchangeFirst ? QDeadlineTimer(exchangeLeft) : idle));
        if (ready > 0)
            return;
        if (ready == 0 && exchangeFirst)
            throw MailError(QStringLiteral("%1 is too slow: the exchange did not finish within %2 seconds "
                                           "(%3 bytes moved, at least %4 KiB per second needed)")
                                .arg(endpoint())
                                .arg(double(m_exchange.elapsed()) / 1000.0, 0, 'f', 1)
                                .arg(m_moved)
                                .arg(m_floorRate / 1024));
        if (ready == 0)
            throw MailError(QStringLiteral("%1 did not answer within %2 seconds")
                                .arg(endpoint())
                                .arg(double(m_timeout.count()) / 1000.0));
        // An interrupted poll loops, and both bounds are computed again from their clocks.
        if (errno != EINTR)
            throw MailError(QStringLiteral("Connection to %1 failed: %2").arg(endpoint(), systemError(errno)));
    }
}

void TcpSocket::sendAll(const char* data, qsizetype size)
{
    if (m_fd < 0)
        throw MailError(QStringLiteral("The connection to %1 is closed").arg(endpoint()));
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE.
        const ssize_t sent = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= sent;
            m_moved += sent;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(POLLOUT, QDeadlineTimer(m_timeout)); // the bound is on a stall, not on the whole message
        } else if (sent < 0 && errno != EINTR) {
            throw MailError(QStringLiteral("Could not send to %1: %2").arg(endpoint(), systemError(errno)));
        }
    }
}

qsizetype TcpSocket::receive(char* buffer, qsizetype maxSize)
{
    if (m_fd < 0)
        throw MailError(QStringLiteral("The connection to %1 is closed").arg(endpoint()));
    // Unlike sendAll, one idle deadline covers the whole call, including waits restarted after
    // EINTR.
    const QDeadlineTimer deadline(m_timeout);
    for (;;) {
        const ssize_t received = ::recv(m_fd, buffer, size_t(maxSize), 0);
        if (received >= 0) {
            m_moved += received;
            return received;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            waitFor(POLLIN, deadline);
        else if (errno != EINTR)
            throw MailError(QStringLiteral("Could not read from %1: %2").arg(endpoint(), systemError(errno)));
    }
}

bool TcpSocket::isOpen() const
{
    if (m_fd < 0)
        return false;
    pollfd entry { m_fd, POLLIN | POLLRDHUP, 0 };
    // A zero-timeout poll: no event means the socket counts as open. Readable data alone also
    // counts as open; only a hang-up or an error does not.
    if (::poll(&entry, 1, 0) <= 0)
        return true;
    return !(entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

QByteArray TcpSocket::localAddressLiteral() const
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = {};
    // Gives the bracketed address-literal form SMTP uses for a client without a host name, with
    // the IPv6: prefix for IPv6. A closed socket or a failed lookup falls back to the IPv4
    // loopback literal.
    if (m_fd >= 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        if (address.ss_family == AF_INET
            && ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text))
            return '[' + QByteArray(text) + ']';
        if (address.ss_family == AF_INET6
            && ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text))
            return "[IPv6:" + QByteArray(text) + ']';
    }
    return "[127.0.0.1]";
}

void TcpSocket::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marking the descriptor closed makes close repeatable, and makes sendAll and receive
        // throw rather than use a stale descriptor.
        m_fd = -1;
    }
}
