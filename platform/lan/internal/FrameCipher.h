#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "platform/lan/internal/Wire.h"

// Protection of the frames that follow the handshake (docs/lan-protocol.md, "Frame
// protection"): each frame is encrypted and authenticated with the key of its direction and a
// counter that is never sent, so a frame that is altered, dropped, repeated or moved fails.
namespace lan {

enum class CipherKind { Aes256Gcm, XChaCha20Poly1305 };

// AES-256-GCM when this processor has the instructions for it, else XChaCha20-Poly1305.
bool aesIsFast();
QString cipherName(CipherKind kind);

// One direction of one connection. Not thread-safe; a connection's frames of one direction are
// sealed (or opened) one after the other, in order.
class FrameCipher {
public:
    static constexpr qsizetype TagBytes = wire::TagBytes;
    static constexpr qsizetype HeaderBytes = 4;  // the length, which is authenticated too

    FrameCipher(CipherKind kind, QByteArrayView key);
    ~FrameCipher();
    FrameCipher(const FrameCipher&) = delete;
    FrameCipher& operator=(const FrameCipher&) = delete;

    CipherKind kind() const { return m_kind; }

    // frame holds the 4 length bytes, then `plainSize` bytes (type and body), then room for the
    // tag. Writes the length and encrypts in place; returns the whole frame's size.
    qsizetype seal(char* frame, qsizetype plainSize);
    // header is the frame's length bytes, sealed what followed them (sealedSize bytes, tag
    // included). Decrypts in place; false when the frame is not authentic, after which this
    // direction is useless.
    bool open(const char* header, char* sealed, qsizetype sealedSize);

private:
    struct State;
    void nonce(unsigned char* out) const;

    CipherKind m_kind;
    std::unique_ptr<State> m_state;
    quint64 m_counter = 0;
};

}  // namespace lan
