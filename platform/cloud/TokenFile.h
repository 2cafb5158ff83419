#pragma once

#include <QDateTime>
#include <QString>

struct CloudTokens {
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;  // invalid when unknown

    bool isEmpty() const { return accessToken.isEmpty() && refreshToken.isEmpty(); }
};

// Token files are small ini files: keys AccessToken, RefreshToken, ExpiresAt under
// [section] (at the top when the section is empty), values percent-encoded UTF-8.

// Empty tokens when the file is missing. Throws CloudError when it cannot be read or is
// implausibly large.
CloudTokens readTokenFile(const QString& path, const QString& section);
// Replaces the file atomically; only its owner can read it. Throws CloudError on failure.
void writeTokenFile(const QString& path, const QString& section, const CloudTokens& tokens);
// Removes the file; a missing file is fine. Throws CloudError when it stays.
void removeTokenFile(const QString& path);
