#include "platform/cloud/CloudConfig.h"

#include <QDir>
#include <QHostAddress>
#include <QSettings>

#include "platform/cloud/CloudError.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QUrl url(const char* text) { return QUrl(QString::fromLatin1(text)); }

bool isLoopbackHost(const QString& host) {
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl checkedAddress(const QString& text, const QString& section, const QString& key) {
    const QUrl address(text, QUrl::StrictMode);
    const bool secure = address.scheme() == u"https";
    const bool localPlain = address.scheme() == u"http" && isLoopbackHost(address.host());
    if (!address.isValid() || address.host().isEmpty() || !(secure || localPlain)) {
        throw CloudError(QStringLiteral("The setting %1/%2 must be an https address "
                                        "(plain http only to this computer), not \"%3\".")
                             .arg(section, key, text));
    }
    return address;
}

struct ServiceNames {
    CloudService service;
    const char* displayName;
    const char* section;
    const char* tokenFile;
};

constexpr ServiceNames kServiceNames[] = {
    {CloudService::Box, "Box", "Box", "boxnetdrive.ini"},
    {CloudService::Dropbox, "Dropbox", "Dropbox", "dropbox.ini"},
    {CloudService::GoogleDrive, "Google Drive", "GoogleDrive", "gdrive.ini"},
    {CloudService::OneDrive, "OneDrive", "OneDrive", "skydrive.ini"},
};

const ServiceNames& namesOf(CloudService service) {
    for (const ServiceNames& names : kServiceNames) {
        if (names.service == service) return names;
    }
    return kServiceNames[0];
}

}  // namespace

QString cloudServiceName(CloudService service) {
    return QString::fromLatin1(namesOf(service).displayName);
}

QString cloudSettingsSection(CloudService service) {
    return QString::fromLatin1(namesOf(service).section);
}

QString cloudTokenFileName(CloudService service) {
    return QString::fromLatin1(namesOf(service).tokenFile);
}

QString cloudTokenSection(CloudService service) {
    return service == CloudService::OneDrive ? QString() : QStringLiteral("TOKENS");
}

CloudConfig defaultCloudConfig(CloudService service) {
    CloudConfig config;
    config.service = service;
    config.userAgent = "Mozilla/5.001 (windows; U; NT4.0; en-US; rv:1.0) Gecko/25250101";
    switch (service) {
        case CloudService::Box:
            config.authUrl = url("https://account.box.com/api/oauth2/authorize");
            config.tokenUrl = url("https://api.box.com/oauth2/token");
            config.apiUrl = url("https://api.box.com/2.0");
            config.contentUrl = url("https://upload.box.com/api/2.0");
            config.redirectPort = 8888;
            config.largeFileThreshold = 20 * kMiB;  // the smallest file Box takes in a session
            config.chunkSize = 8 * kMiB;            // Box chooses its own part size
            break;
        case CloudService::Dropbox:
            config.authUrl = url("https://www.dropbox.com/oauth2/authorize");
            config.tokenUrl = url("https://api.dropboxapi.com/oauth2/token");
            config.apiUrl = url("https://api.dropboxapi.com/2");
            config.contentUrl = url("https://content.dropboxapi.com/2");
            config.redirectPort = 8888;
            config.largeFileThreshold = 8 * kMiB;
            config.chunkSize = 8 * kMiB;
            break;
        case CloudService::GoogleDrive:
            config.authUrl = url("https://accounts.google.com/o/oauth2/v2/auth");
            config.tokenUrl = url("https://oauth2.googleapis.com/token");
            config.apiUrl = url("https://www.googleapis.com/drive/v3");
            config.contentUrl = url("https://www.googleapis.com/upload/drive/v3");
            config.redirectPort = 8889;
            config.redirectPath = QStringLiteral("/");
            config.scopes = {QStringLiteral("https://www.googleapis.com/auth/drive"),
                             QStringLiteral("https://www.googleapis.com/auth/drive.file")};
            config.largeFileThreshold = 5 * kMiB;
            config.chunkSize = 8 * kMiB;  // a multiple of 256 KiB
            break;
        case CloudService::OneDrive:
            config.authUrl = url("https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
            config.tokenUrl = url("https://login.microsoftonline.com/common/oauth2/v2.0/token");
            config.apiUrl = url("https://graph.microsoft.com/v1.0");
            config.contentUrl = config.apiUrl;  // uploads go to the address a session names
            config.redirectPort = 0;            // the identity platform accepts any loopback port
            config.scopes = {QStringLiteral("Files.ReadWrite"), QStringLiteral("offline_access")};
            config.largeFileThreshold = 4 * kMiB;  // the largest simple upload
            config.chunkSize = 25 * 320 * 1024;    // a multiple of 320 KiB
            config.pageSize = 200;
            break;
    }
    return config;
}

CloudConfig readCloudConfig(QSettings& ini, CloudService service, const QString& tokenFolder) {
    CloudConfig config = defaultCloudConfig(service);
    const QString section = cloudSettingsSection(service);
    const auto value = [&](const char* key) {
        return ini.value(section + u'/' + QLatin1StringView(key)).toString().trimmed();
    };
    config.appKey = value("AppKey");
    config.appSecret = value("AppSecret");
    const struct {
        const char* key;
        QUrl* target;
    } addresses[] = {{"AuthUrl", &config.authUrl},
                     {"TokenUrl", &config.tokenUrl},
                     {"ApiUrl", &config.apiUrl},
                     {"ContentUrl", &config.contentUrl}};
    for (const auto& address : addresses) {
        const QString text = value(address.key);
        if (!text.isEmpty())
            *address.target = checkedAddress(text, section, QString::fromLatin1(address.key));
    }
    const QString portText = value("RedirectPort");
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        if (!ok || port > 65535) {
            throw CloudError(QStringLiteral("The setting %1/RedirectPort must be a port number "
                                            "from 0 to 65535, not \"%2\".")
                                 .arg(section, portText));
        }
        config.redirectPort = quint16(port);
    }
    config.tokenFile = QDir(tokenFolder).filePath(cloudTokenFileName(service));
    return config;
}
