#include "platform/lan/internal/FrameCipher.h"

#include <sodium.h>

#include <QtEndian>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace lan {

using namespace Qt::StringLiterals;

namespace {
constexpr size_t NonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // the larger one
static_assert(crypto_aead_aes256gcm_NPUBBYTES <= NonceBytes);
static_assert(crypto_aead_aes256gcm_ABYTES == FrameCipher::TagBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == FrameCipher::TagBytes);

auto* uchar(char* p) { return reinterpret_cast<unsigned char*>(p); }
auto* uchar(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
}  // namespace

struct FrameCipher::State {
    crypto_aead_aes256gcm_state aes;  // expanded key, for AES-256-GCM
    unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];  // for XChaCha20-Poly1305
};

bool aesIsFast() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    return crypto_aead_aes256gcm_is_available() == 1;
}

QString cipherName(CipherKind kind) {
    return kind == CipherKind::Aes256Gcm ? u"aes256gcm"_s : u"xchacha20poly1305"_s;
}

FrameCipher::FrameCipher(CipherKind kind, QByteArrayView key)
    : m_kind(kind), m_state(std::make_unique<State>()) {
    if (key.size() != qsizetype(sizeof m_state->key)) throw std::invalid_argument("key size");
    if (kind == CipherKind::Aes256Gcm) {
        if (!aesIsFast()) throw std::runtime_error("no AES instructions");
        crypto_aead_aes256gcm_beforenm(&m_state->aes, uchar(key.constData()));
    } else {
        std::memcpy(m_state->key, key.constData(), sizeof m_state->key);
    }
}

FrameCipher::~FrameCipher() { sodium_memzero(m_state.get(), sizeof(State)); }

void FrameCipher::nonce(unsigned char* out) const {
    std::memset(out, 0, NonceBytes);
    qToBigEndian<quint64>(m_counter, out);
}

qsizetype FrameCipher::seal(char* frame, qsizetype plainSize) {
    if (m_counter == std::numeric_limits<quint64>::max()) throw std::runtime_error("counter spent");
    qToBigEndian<quint32>(quint32(plainSize + TagBytes), frame);
    unsigned char n[NonceBytes];
    nonce(n);
    unsigned char* text = uchar(frame + HeaderBytes);
    unsigned char* tag = text + plainSize;
    const auto* header = uchar(frame);
    if (m_kind == CipherKind::Aes256Gcm) {
        crypto_aead_aes256gcm_encrypt_detached_afternm(text, tag, nullptr, text, quint64(plainSize),
                                                       header, HeaderBytes, nullptr, n,
                                                       &m_state->aes);
    } else {
        crypto_aead_xchacha20poly1305_ietf_encrypt_detached(text, tag, nullptr, text,
                                                            quint64(plainSize), header, HeaderBytes,
                                                            nullptr, n, m_state->key);
    }
    ++m_counter;
    return HeaderBytes + plainSize + TagBytes;
}

bool FrameCipher::open(const char* header, char* sealed, qsizetype sealedSize) {
    if (sealedSize < TagBytes || m_counter == std::numeric_limits<quint64>::max()) return false;
    unsigned char n[NonceBytes];
    nonce(n);
    const qsizetype plainSize = sealedSize - TagBytes;
    unsigned char* text = uchar(sealed);
    const unsigned char* tag = text + plainSize;
    const int result =
        m_kind == CipherKind::Aes256Gcm
            ? crypto_aead_aes256gcm_decrypt_detached_afternm(text, nullptr, text,
                                                             quint64(plainSize), tag, uchar(header),
                                                             HeaderBytes, n, &m_state->aes)
            : crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                  text, nullptr, text, quint64(plainSize), tag, uchar(header), HeaderBytes, n,
                  m_state->key);
    if (result != 0) return false;
    ++m_counter;
    return true;
}

}  // namespace lan
