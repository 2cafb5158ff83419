#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <QtEndian>
#include <QtTest>
#include <cstring>

#include "platform/lan/internal/Pake.h"

using namespace Qt::StringLiterals;
using lan::pake::Side;

Q_DECLARE_METATYPE(lan::pake::Side)

namespace {

const unsigned char* bytes(const QByteArray& array) {
    return reinterpret_cast<const unsigned char*>(array.constData());
}

// lv(x): the 4-byte big-endian length of x, then x.
QByteArray lv(const QByteArray& field) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(field.size()), out.data());
    return out + field;
}

QByteArray sha512(const QByteArray& message) {
    QByteArray digest(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512(reinterpret_cast<unsigned char*>(digest.data()), bytes(message),
                       quint64(message.size()));
    return digest;
}

// The other side of an exchange, computed step by step as the protocol document writes it.
struct DocumentedSide {
    DocumentedSide(const QString& code, const QByteArray& channel) : channel(channel) {
        const QByteArray hash =
            sha512("lan-cpace-ristretto255-v2" + lv(code.toUtf8()) + lv(channel));
        crypto_core_ristretto255_from_hash(generator, bytes(hash));
        crypto_core_ristretto255_scalar_random(scalar);
        valid = crypto_scalarmult_ristretto255(reinterpret_cast<unsigned char*>(share.data()),
                                               scalar, generator) == 0;
    }

    // The four subkeys, ids 1 to 4, for the exchange whose other share is `remote`; none when
    // that share gives the identity.
    QList<QByteArray> keys(const QByteArray& remote, Side remoteSide) const {
        QByteArray shared(crypto_scalarmult_ristretto255_BYTES, Qt::Uninitialized);
        if (crypto_scalarmult_ristretto255(reinterpret_cast<unsigned char*>(shared.data()), scalar,
                                           bytes(remote)) != 0) {
            return {};
        }
        const QByteArray& callerShare = remoteSide == Side::Caller ? remote : share;
        const QByteArray& answererShare = remoteSide == Side::Caller ? share : remote;
        const QByteArray isk = sha512("lan-cpace-session-v2" + lv(shared) + lv(callerShare) +
                                      lv(answererShare) + lv(channel));
        unsigned char master[crypto_kdf_KEYBYTES];
        crypto_generichash(master, sizeof master, bytes(isk), size_t(isk.size()), nullptr, 0);
        QList<QByteArray> subkeys;
        for (quint64 id = 1; id <= 4; ++id) {
            QByteArray key(lan::pake::KeyBytes, Qt::Uninitialized);
            crypto_kdf_derive_from_key(reinterpret_cast<unsigned char*>(key.data()),
                                       size_t(key.size()), id, "lanchan2", master);
            subkeys.append(key);
        }
        return subkeys;
    }

    QByteArray channel;
    unsigned char generator[crypto_core_ristretto255_BYTES];
    unsigned char scalar[crypto_core_ristretto255_SCALARBYTES];
    QByteArray share = QByteArray(lan::pake::ShareBytes, Qt::Uninitialized);
    bool valid = false;  // the scalar was not zero
};

QByteArray keyBytes(const lan::pake::Key& key) { return lan::pake::view(key).toByteArray(); }

// Where `needle` occurs in this process's writable anonymous memory (the heap, stacks and
// anonymous mappings), other than at `needle` itself. Nothing is allocated while it looks, so
// freed memory is seen as it was left. False as well when the memory map cannot be read.
bool foundInMemory(const QByteArray& needle, QByteArray& mapBuffer) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    qsizetype size = 0;
    for (ssize_t got = 1; got > 0 && size < mapBuffer.size() - 1; size += got) {
        got = ::read(fd, mapBuffer.data() + size, size_t(mapBuffer.size() - 1 - size));
        if (got < 0) got = 0;
    }
    ::close(fd);
    mapBuffer[size] = '\0';
    for (char* line = mapBuffer.data(); *line;) {
        char* end = std::strchr(line, '\n');
        if (end) *end = '\0';
        unsigned long from = 0, to = 0;
        char permissions[5] = {};
        unsigned long offset = 0, inode = 0;
        char device[16] = {};
        int pathAt = 0;
        const bool parsed = std::sscanf(line, "%lx-%lx %4s %lx %15s %lu %n", &from, &to,
                                        permissions, &offset, device, &inode, &pathAt) >= 6;
        const char* path = line + pathAt;
        const bool anonymous = inode == 0 && (*path == '\0' || *path == '[');
        if (parsed && anonymous && permissions[0] == 'r' && permissions[1] == 'w' &&
            std::strncmp(path, "[v", 2) != 0) {
            const char* at = reinterpret_cast<const char*>(from);
            const char* stop = reinterpret_cast<const char*>(to);
            while (const void* hit = memmem(at, size_t(stop - at), needle.constData(),
                                            size_t(needle.size()))) {
                if (hit != needle.constData()) return true;
                at = static_cast<const char*>(hit) + 1;
            }
        }
        if (!end) break;
        line = end + 1;
    }
    return false;
}

}  // namespace

// The key exchange of the handshake against the derivation the protocol document gives, which
// a peer written from that document computes.
class LanKeyExchangeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void keysAreDerivedAsDocumented_data();
    void keysAreDerivedAsDocumented();
    void codeIsNotLeftInFreedMemory();
};

void LanKeyExchangeTest::keysAreDerivedAsDocumented_data() {
    QTest::addColumn<Side>("side");
    QTest::newRow("caller") << Side::Caller;
    QTest::newRow("answerer") << Side::Answerer;
}

void LanKeyExchangeTest::keysAreDerivedAsDocumented() {
    QFETCH(Side, side);
    const QString code = u"Grüße 1234"_s;
    const QByteArray channel = lan::pake::channel(u"127.0.0.1 40000"_s, u"127.0.0.2 50000"_s,
                                                  "hello body", "challenge body");
    QCOMPARE(channel, lv("127.0.0.1 40000") + lv("127.0.0.2 50000") + lv("hello body") +
                          lv("challenge body"));
    const DocumentedSide other(code, channel);
    QVERIFY(other.valid);
    const lan::pake::Exchange exchange(code, channel, side);
    const std::optional<lan::pake::SessionKeys> keys = exchange.finish(other.share);
    QVERIFY(keys);
    const QList<QByteArray> expected = other.keys(exchange.share(), side);
    QCOMPARE(expected.size(), 4);
    QCOMPARE(keys->callerConfirm, expected[0]);
    QCOMPARE(keys->answererConfirm, expected[1]);
    QCOMPARE(keyBytes(keys->callerToAnswerer), expected[2]);
    QCOMPARE(keyBytes(keys->answererToCaller), expected[3]);
}

// Every copy of the code the exchange makes is wiped before it is freed.
void LanKeyExchangeTest::codeIsNotLeftInFreedMemory() {
    if (!QFile::exists(u"/proc/self/maps"_s)) QSKIP("No memory map to look through");
    // Made at run time, so that its UTF-8 form is nowhere but where the exchange puts it.
    QString code;
    for (int i = 0; i < 48; ++i) code.append(QChar(char16_t(u'a' + randombytes_uniform(26))));
    const QByteArray needle = code.toUtf8();
    QByteArray mapBuffer(1 << 20, '\0');
    QVERIFY(!foundInMemory(needle, mapBuffer));
    QByteArray copy(needle.constData(), needle.size());
    QVERIFY(foundInMemory(needle, mapBuffer));  // the look finds what is there
    sodium_memzero(copy.data(), size_t(copy.size()));

    { const lan::pake::Exchange exchange(code, "channel", Side::Caller); }
    QVERIFY(!foundInMemory(needle, mapBuffer));
}

QTEST_GUILESS_MAIN(LanKeyExchangeTest)
#include "tst_lan_key_exchange.moc"
