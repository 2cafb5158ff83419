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

// What keeps a paged listing finite however a broken service pages it, with room far beyond
// what a real listing needs. A listing (one folder's, or a whole-drive listing) ends with an
// error when a page token comes a second time, after `idlePages` pages in a row that list
// nothing new, or once it has taken more than `basePages` pages plus one for every
// `itemsPerPage` items it has listed.
struct ListingLimits {
    int idlePages = 50;
    int basePages = 200;
    int itemsPerPage = 5;
    int foldersAtOnce = 8;  // where the service lists one folder per request: requests under way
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
    int transferTimeoutMs = 60000;  // a request with no byte moving for this long fails
    int requestDeadlineMs = 60000;  // a request that moves no file fails when not done by then
    // A transfer (upload or download) that moves fewer bytes a second than the floor for a
    // whole window fails.
    qint64 transferFloorBytesPerSecond = 16 * 1024;
    int transferWindowMs = 60000;
    qint64 largeFileThreshold = 0;  // larger files go through an upload session
    qint64 chunkSize = 0;           // bytes per session part
    int parallelParts = 4;          // parts on their way at once where the service takes that
    int pageSize = 1000;            // items asked for per listing page
    ListingLimits listing;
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
