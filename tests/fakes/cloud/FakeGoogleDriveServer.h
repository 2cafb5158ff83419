#pragma once

#include "tests/fakes/cloud/FakeCloudServer.h"

// Google Drive API v3: listing of all files with their parents and page tokens, multipart and resumable uploads
// (308 with Range, parts in multiples of 256 KiB), alt=media downloads, trashing by PATCH.
class FakeGoogleDriveServer : public FakeCloudServer {
    Q_OBJECT
public:
    explicit FakeGoogleDriveServer(QObject* parent = nullptr);

    // The body of Drive's 403 answer to too many requests.
    static QByteArray rateLimitBody();
    bool isTrashed(const QString& id) const { return trashed_.contains(id); }

protected:
    Paths paths() const override;
    bool rotatesRefreshTokens() const override { return false; }
    SecretRule secretRule() const override { return SecretRule::Required; }
    FakeHttpResponse route(const FakeHttpRequest& request, Area area,
                           const QByteArray& path) override;
    FakeHttpResponse unauthorized() const override;

private:
    QJsonObject fileJson(const FakeItem& item) const;
    FakeHttpResponse error(int status, const QString& message, const char* reason = "") const;
    // Where a resumable upload stands: 308 with the range kept so far.
    FakeHttpResponse incomplete(const FakeUploadSession& upload) const;
    FakeHttpResponse list(const FakeHttpRequest& request);
    FakeHttpResponse create(const FakeHttpRequest& request);
    FakeHttpResponse upload(const FakeHttpRequest& request);
    FakeHttpResponse uploadPart(const FakeHttpRequest& request);
    FakeHttpResponse newFile(const QJsonObject& metadata, const QByteArray& content);

    QSet<QString> trashed_;
};
