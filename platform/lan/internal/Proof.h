#pragma once

#include <QByteArray>
#include <QString>

// Proof of knowing the pairing code without sending it: HMAC-SHA256 keyed with the code over
// both sides' fresh nonces and identifiers (docs/lan-protocol.md, "Pairing handshake").
namespace lan::proof {

enum class Role : char { Initiator = 'I', Responder = 'R' };

QByteArray newNonce();

QByteArray make(const QString& code, Role role, const QByteArray& initiatorNonce,
                const QByteArray& responderNonce, const QString& initiatorId,
                const QString& responderId);

// Compares in time that does not depend on where the first difference is.
bool equal(const QByteArray& a, const QByteArray& b);

}  // namespace lan::proof
