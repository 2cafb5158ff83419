/*
 * Helpers for the OAuth sign-in: random tokens and the PKCE S256 challenge, both in unpadded
 * base64url, and form encoding of a query.
 */
#include "platform/cloud/OAuthTools.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrl>

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

}  // namespace

QString randomUrlSafeToken(int bytes) {
    // Each byte is drawn separately from the system generator; 32 bytes give 43 characters.
    QByteArray random(bytes, Qt::Uninitialized);
    for (char& byte : random) byte = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(random.toBase64(kBase64Url));
}

QString pkceChallenge(const QString& verifier) {
    // A SHA-256 digest is 32 bytes, so every challenge is 43 characters.
    const QByteArray hash =
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toBase64(kBase64Url));
}

QByteArray formEncoded(const QUrlQuery& query) {
    QByteArrayList pairs;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        pairs << QUrl::toPercentEncoding(key, "$@,") + '=' + QUrl::toPercentEncoding(value, "$@,");
    return pairs.join('&');
}
