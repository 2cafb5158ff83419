#pragma once

#include <QString>

// A random value from the system's secure generator, base64url without padding
// (`bytes` random bytes).
QString randomUrlSafeToken(int bytes);

// The S256 code challenge of a PKCE code verifier.
QString pkceChallenge(const QString& verifier);
