#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

class QSettings;

enum class CloudService { Box, Dropbox, GoogleDrive, OneDrive };

// How often and how long a rate-limited or briefly failing request is retried.
struct RetryPolicy {
    int maxRetries = 5;
    int baseDelayMs = 1000;        // doubled on each retry
    int maxDelayMs = 60000;        // also caps a server's Retry-After
    int maxTotalWaitMs = 300000;   // all waits of one request (or one upload commit) together
};

// Everything a client needs to talk to one service; defaults are the real service's.
struct CloudConfig {
    CloudService service = CloudService::Dropbox;
    QString appKey;
    QString appSecret;         // sent only to services that need one (not to public clients)
    QString tokenFile;         // full path of the client's token ini file
    QUrl authUrl;              // authorisation page opened in the browser
    QUrl tokenUrl;             // code exchange and refresh
    QUrl apiUrl;               // metadata requests
    QUrl contentUrl;           // uploads and downloads where the service has a separate host
    quint16 redirectPort = 0;  // loopback port of the sign-in redirect, 0: any free port
    QString redirectPath;      // path of the redirect address, "" or "/"
    QStringList scopes;
    QByteArray userAgent;
    RetryPolicy retry;
    int transferTimeoutMs = 60000;  // a transfer with no progress for this long fails
    qint64 largeFileThreshold = 0;  // larger files go through an upload session
    qint64 chunkSize = 0;           // bytes per session part
    int parallelParts = 4;          // parts on their way at once where the service takes that
    int pageSize = 1000;            // items asked for per listing page
    // A listing of the folder tree that has not ended after this many pages, or this long, is
    // stopped (a broken service may always answer that more follows).
    int maxListingPages = 2000;
    int maxListingMs = 300000;
};

QString cloudServiceName(CloudService service);      // "Google Drive"
QString cloudSettingsSection(CloudService service);  // "GoogleDrive"
QString cloudTokenFileName(CloudService service);    // "gdrive.ini"
QString cloudTokenSection(CloudService service);     // "TOKENS", or empty for OneDrive

CloudConfig defaultCloudConfig(CloudService service);

// The defaults of `service`, overridden by its section of `ini` (AppKey, AppSecret, AuthUrl,
// TokenUrl, ApiUrl, ContentUrl, RedirectPort); the token file is placed in `tokenFolder`.
// Throws CloudError for an address that is not https (plain http only to loopback).
CloudConfig readCloudConfig(QSettings& ini, CloudService service, const QString& tokenFolder);
