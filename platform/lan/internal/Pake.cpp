#include "platform/lan/internal/Pake.h"

#include <sodium.h>

#include <QtEndian>
#include <stdexcept>

namespace lan::pake {

namespace {

// Length-prefixed, so that no two different field lists give the same bytes.
void appendField(QByteArray& out, QByteArrayView field) {
    char length[4];
    qToBigEndian<quint32>(quint32(field.size()), length);
    out.append(length, 4).append(field);
}

QByteArray sha512(const QByteArray& message) {
    QByteArray digest(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       quint64(message.size()));
    return digest;
}

const unsigned char* bytes(const QByteArray& array) {
    return reinterpret_cast<const unsigned char*>(array.constData());
}

void subkey(unsigned char* key, const QByteArray& master, quint64 id) {
    crypto_kdf_derive_from_key(key, KeyBytes, id, "lanchan2", bytes(master));
}

QByteArray subkey(const QByteArray& master, quint64 id) {
    QByteArray key(KeyBytes, Qt::Uninitialized);
    subkey(reinterpret_cast<unsigned char*>(key.data()), master, id);
    return key;
}

}  // namespace

SessionKeys::~SessionKeys() { wipe(); }

void SessionKeys::wipe() {
    sodium_memzero(callerToAnswerer.data(), callerToAnswerer.size());
    sodium_memzero(answererToCaller.data(), answererToCaller.size());
}

QString endpoint(const QHostAddress& address, quint16 port) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return QStringLiteral("%1 %2").arg((isV4 ? QHostAddress(v4) : address).toString()).arg(port);
}

QByteArray channel(const QString& callerEndpoint, const QString& answererEndpoint,
                   const QByteArray& hello, const QByteArray& challenge) {
    QByteArray out;
    appendField(out, callerEndpoint.toUtf8());
    appendField(out, answererEndpoint.toUtf8());
    appendField(out, hello);
    appendField(out, challenge);
    return out;
}

Exchange::Exchange(const QString& code, const QByteArray& channel, Side side)
    : m_side(side), m_channel(channel) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    // Everything that holds the code, or what is derived from it, is wiped once used; the
    // buffers are made large enough at once, so that none is left behind by a reallocation.
    QByteArray codeBytes = code.toUtf8();
    const QByteArray prefix = QByteArrayLiteral("lan-cpace-ristretto255-v2");
    QByteArray seed;
    seed.reserve(prefix.size() + 8 + codeBytes.size() + channel.size());
    seed.append(prefix);
    appendField(seed, codeBytes);
    appendField(seed, channel);
    sodium_memzero(codeBytes.data(), size_t(codeBytes.size()));
    QByteArray hash = sha512(seed);
    sodium_memzero(seed.data(), size_t(seed.size()));
    unsigned char generator[crypto_core_ristretto255_BYTES];
    crypto_core_ristretto255_from_hash(generator, bytes(hash));
    sodium_memzero(hash.data(), size_t(hash.size()));

    m_share = QByteArray(ShareBytes, Qt::Uninitialized);
    // A zero scalar would give the identity, which scalarmult refuses; draw again then.
    do {
        crypto_core_ristretto255_scalar_random(m_scalar.data());
    } while (crypto_scalarmult_ristretto255(reinterpret_cast<unsigned char*>(m_share.data()),
                                            m_scalar.data(), generator) != 0);
    sodium_memzero(generator, sizeof generator);
}

Exchange::~Exchange() { sodium_memzero(m_scalar.data(), m_scalar.size()); }

QByteArray Exchange::share() const { return m_share; }

std::optional<SessionKeys> Exchange::finish(const QByteArray& remoteShare) const {
    if (remoteShare.size() != ShareBytes || remoteShare == m_share ||
        crypto_core_ristretto255_is_valid_point(bytes(remoteShare)) != 1) {
        return std::nullopt;
    }
    unsigned char shared[crypto_scalarmult_ristretto255_BYTES];
    if (crypto_scalarmult_ristretto255(shared, m_scalar.data(), bytes(remoteShare)) != 0) {
        return std::nullopt;
    }
    const QByteArray& callerShare = m_side == Side::Caller ? m_share : remoteShare;
    const QByteArray& answererShare = m_side == Side::Caller ? remoteShare : m_share;
    const QByteArray prefix = QByteArrayLiteral("lan-cpace-session-v2");
    QByteArray transcript;
    transcript.reserve(prefix.size() + 16 + qsizetype(sizeof shared) + callerShare.size() +
                       answererShare.size() + m_channel.size());
    transcript.append(prefix);
    appendField(transcript, QByteArrayView(shared, sizeof shared));
    appendField(transcript, callerShare);
    appendField(transcript, answererShare);
    appendField(transcript, m_channel);
    sodium_memzero(shared, sizeof shared);

    QByteArray master(crypto_kdf_KEYBYTES, Qt::Uninitialized);
    QByteArray isk = sha512(transcript);
    sodium_memzero(transcript.data(), size_t(transcript.size()));
    crypto_generichash(reinterpret_cast<unsigned char*>(master.data()), size_t(master.size()),
                       bytes(isk), size_t(isk.size()), nullptr, 0);
    sodium_memzero(isk.data(), size_t(isk.size()));
    SessionKeys keys;
    keys.callerConfirm = subkey(master, 1);
    keys.answererConfirm = subkey(master, 2);
    subkey(keys.callerToAnswerer.data(), master, 3);
    subkey(keys.answererToCaller.data(), master, 4);
    sodium_memzero(master.data(), size_t(master.size()));
    return keys;
}

QByteArray randomBytes(qsizetype size) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    QByteArray out(size, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(size));
    return out;
}

bool equal(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

}  // namespace lan::pake
