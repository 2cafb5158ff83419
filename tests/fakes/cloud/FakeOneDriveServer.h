#pragma once

#include "tests/fakes/cloud/FakeCloudServer.h"

// OneDrive through Microsoft Graph: the delta listing of the drive with @odata.nextLink paging, uploads by path
// (":/name:/content") and upload sessions whose parts are multiples of 320 KiB and must come
// without the token, downloads by redirect to another host.
class FakeOneDriveServer : public FakeCloudServer {
    Q_OBJECT
public:
    explicit FakeOneDriveServer(QObject* parent = nullptr);

protected:
    Paths paths() const override;
    bool rotatesRefreshTokens() const override { return true; }
    SecretRule secretRule() const override { return SecretRule::Refused; }
    FakeHttpResponse route(const FakeHttpRequest& request, Area area,
                           const QByteArray& path) override;
    FakeHttpResponse unauthorized() const override;

private:
    QJsonObject itemJson(const FakeItem& item) const;
    FakeHttpResponse error(int status, const char* code, const QString& message) const;
    FakeHttpResponse delta(const FakeHttpRequest& request);
    FakeHttpResponse createFolder(const FakeHttpRequest& request, const QString& parentId);
    FakeHttpResponse uploadPart(const FakeHttpRequest& request, const QString& sessionId);
    // Applies the conflict rule (missing: "replace", as the service's default) to a new item
    // called `name`: refuses it (true, with the answer), or makes room for it.
    bool refusesName(const QString& parentId, const QString& name,
                     const QString& conflictBehavior, FakeHttpResponse* refusal);
};
