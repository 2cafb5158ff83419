#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

// A random value from the system's secure generator, base64url without padding
// (`bytes` random bytes).
QString randomUrlSafeToken(int bytes);

// The S256 code challenge of a PKCE code verifier.
QString pkceChallenge(const QString& verifier);

// `query` as an application/x-www-form-urlencoded body or query ("+" and "/" encoded too,
// which QUrlQuery leaves as they are; in a form "+" would become a blank).
QByteArray formEncoded(const QUrlQuery& query);
