// Downloads and picture previews.
#include <QSaveFile>

#include "platform/cloud/CloudClient.h"
#include "platform/cloud/CloudError.h"

void CloudClient::download(const CloudItem& item, const QString& localPath) {
    requireAppKey();
    if (item.isFolder()) {
        throw CloudError(
            QStringLiteral("%1 is a folder; only files can be downloaded.").arg(item.fileName));
    }
    if (item.isDocument()) {
        throw CloudError(QStringLiteral("\"%1\" is a %2 document that lives only at %3; it has no "
                                        "file to download. Open it at %3 instead.")
                             .arg(item.fileName, item.documentKind, serviceName()));
    }
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly))
        throw CloudError(QStringLiteral("Cannot write %1: %2").arg(localPath, file.errorString()));
    call(downloadRequest(item), &file);
    if (!file.commit())
        throw CloudError(QStringLiteral("Cannot write %1: %2").arg(localPath, file.errorString()));
}

QUrl CloudClient::previewLink(const CloudItem& item) { return item.previewLink; }

QByteArray CloudClient::fetchPreview(const QUrl& link, qint64 maxBytes) {
    if (!link.isValid() || (link.scheme() != u"https" && link.scheme() != u"http")) return {};
    HttpRequest request;
    request.url = link;
    return fetchWithin(request, maxBytes);
}

QByteArray CloudClient::fetchContent(const CloudItem& item, qint64 maxBytes) {
    if (item.isFolder() || item.isDocument() || item.size > maxBytes) return {};
    return fetchWithin(downloadRequest(item), maxBytes);
}

QByteArray CloudClient::fetchWithin(HttpRequest request, qint64 maxBytes) {
    request.maxBodyBytes = maxBytes;  // a larger answer is cut off, not read whole
    try {
        const HttpResponse response = execute(request);
        return response.isSuccess() ? response.body : QByteArray();
    } catch (const CloudError&) {
        return {};  // a picture that cannot be fetched leaves the preview empty
    }
}
