#include "platform/lan/internal/Proof.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include "platform/lan/internal/Wire.h"

namespace lan::proof {

QByteArray newNonce() {
    QByteArray nonce(wire::NonceBytes, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(nonce.data());
    QRandomGenerator::system()->fillRange(words, nonce.size() / qsizetype(sizeof(quint32)));
    return nonce;
}

QByteArray make(const QString& code, Role role, const QByteArray& initiatorNonce,
                const QByteArray& responderNonce, const QString& initiatorId,
                const QString& responderId) {
    QByteArray message = QByteArrayLiteral("lan-pairing-v1");
    message.append(static_cast<char>(role));
    message.append(initiatorNonce);
    message.append(responderNonce);
    message.append(initiatorId.toUtf8()).append('\0');
    message.append(responderId.toUtf8()).append('\0');
    return QMessageAuthenticationCode::hash(message, code.toUtf8(), QCryptographicHash::Sha256);
}

bool equal(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace lan::proof
