#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>

#include "platform/cloud/CloudClientFactory.h"
#include "platform/cloud/CloudConfig.h"
#include "platform/cloud/TokenFile.h"
#include "tests/fakes/cloud/FakeCloudServer.h"
#include "tests/fakes/mail/TestAuthority.h"

Q_DECLARE_METATYPE(CloudService)

// The fake of `service`, listening; over TLS with `tls` when given, offering HTTP/2 as the
// services' hosts do unless told not to.
std::unique_ptr<FakeCloudServer> startFake(CloudService service,
                                           const QSslConfiguration* tls = nullptr,
                                           FakeHttp2 http2 = FakeHttp2::Offered);

// While it lives, the clients of this process trust a throw-away authority (and nothing else);
// `server` is a TLS configuration for 127.0.0.1 that it signed.
class TrustedTestTls {
public:
    TrustedTestTls();
    ~TrustedTestTls();
    TrustedTestTls(const TrustedTestTls&) = delete;
    TrustedTestTls& operator=(const TrustedTestTls&) = delete;

    QSslConfiguration server;

private:
    TestAuthority authority_;
    QSslConfiguration previous_;
};

// A client configuration pointed at `fake`, with its token file in `folder`, quick retries
// and small upload parts.
CloudConfig fakeConfig(CloudService service, const FakeCloudServer& fake, const QString& folder);

// The services with the names of their data rows.
struct ServiceRow {
    const char* name;
    CloudService service;
};
inline constexpr ServiceRow kServiceRows[] = {{"Box", CloudService::Box},
                                              {"Dropbox", CloudService::Dropbox},
                                              {"GoogleDrive", CloudService::GoogleDrive},
                                              {"OneDrive", CloudService::OneDrive}};

// Adds one row per service to the current _data() table (column "service").
void addServiceRows();
// Adds two rows per service (columns "service" and the bool `flag`): "<service>, <whenFalse>"
// with the flag false, then "<service>, <whenTrue>" with it true.
void addServiceRows(const char* flag, const char* whenFalse, const char* whenTrue);

// A browser that notes the address it is asked to open, and opens nothing.
CloudClient::UrlOpener notingBrowser(QUrl& opened);

// The message of the CloudError that `operation` raises, or "no error was raised".
QString cloudErrorOf(const std::function<void()>& operation);

// `size` bytes that differ with `seed`.
QByteArray testBytes(qint64 size, int seed);
// The content of a local file; empty when it cannot be read.
QByteArray readLocalFile(const QString& path);

// Writes `content` to `name` in `folder`; its path.
QString writeTestFile(const QTemporaryDir& folder, const QString& name, const QByteArray& content);

struct BrowserVisit {
    int status = 0;
    QByteArray page;
};

// Plays the user's browser: opens the authorisation address, then follows its redirect to
// the program (with `state` in place of the real one when given).
BrowserVisit followSignIn(const QUrl& authorizationUrl, const QString& state = {});

// A GET with nothing else (no redirects followed).
BrowserVisit httpGet(const QUrl& url);

// A port on 127.0.0.1 that was free a moment ago.
quint16 freeLoopbackPort();

// One service's fake, a client on it and a folder for its token file.
struct Rig {
    // Over TLS with `tls` when given (see startFake()).
    explicit Rig(CloudService service, const QSslConfiguration* tls = nullptr,
                 FakeHttp2 http2 = FakeHttp2::Offered);

    CloudTokens savedTokens() const;
    // Writes tokens the fake accepts into the token file and loads them.
    FakeCloudServer::Grant seedTokens();

    QTemporaryDir folder;
    CloudService service;
    std::unique_ptr<FakeCloudServer> fake;
    CloudConfig config;
    std::unique_ptr<CloudClient> client;
    QUrl opened;
};
