#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <array>
#include <optional>

// The password-authenticated key exchange of the handshake (docs/lan-protocol.md, "Handshake"):
// CPace over ristretto255. Both sides derive a generator from the pairing code and the channel
// (both endpoints, the Hello and the Challenge), exchange one share each and agree on the session
// keys only when they used the same code on the same channel. A share reveals nothing about the
// code; one exchange tests one guess.
namespace lan::pake {

inline constexpr qsizetype ShareBytes = 32;
inline constexpr qsizetype ConfirmBytes = 32;
inline constexpr qsizetype KeyBytes = 32;

enum class Side { Caller, Answerer };

// A frame key, held in place so that it can be wiped.
using Key = std::array<unsigned char, KeyBytes>;
inline QByteArrayView view(const Key& key) { return {key.data(), qsizetype(key.size())}; }

// Wiped when dropped, so the frame keys are not left in freed memory.
struct SessionKeys {
    SessionKeys() = default;
    SessionKeys(const SessionKeys&) = default;
    SessionKeys& operator=(const SessionKeys&) = default;
    ~SessionKeys();
    // Zeroes the frame keys; the destructor does it too.
    void wipe();

    QByteArray callerConfirm;    // what the caller sends to show it has the keys
    QByteArray answererConfirm;  // the same for the answerer
    Key callerToAnswerer{};      // frame keys, one per direction
    Key answererToCaller{};
};

// One end of a connection as channel() takes it: "address port", an IPv4 address that the
// socket reports mapped into IPv6 written as IPv4, so both sides write it alike.
QString endpoint(const QHostAddress& address, quint16 port);

// What binds an exchange to one connection: the endpoints as "address port" texts (caller's
// first) and the two opening frames' bodies as they travelled.
QByteArray channel(const QString& callerEndpoint, const QString& answererEndpoint,
                   const QByteArray& hello, const QByteArray& challenge);

class Exchange {
public:
    Exchange(const QString& code, const QByteArray& channel, Side side);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    QByteArray share() const;
    // The keys, or nothing when the other share is not a valid group element.
    std::optional<SessionKeys> finish(const QByteArray& remoteShare) const;

private:
    Side m_side;
    QByteArray m_channel;
    std::array<unsigned char, 32> m_scalar{};
    QByteArray m_share;
};

// Fresh random bytes.
QByteArray randomBytes(qsizetype size);
// Compares in time that does not depend on where the first difference is.
bool equal(const QByteArray& a, const QByteArray& b);

}  // namespace lan::pake
