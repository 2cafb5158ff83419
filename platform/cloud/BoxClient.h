#pragma once

#include "platform/cloud/CloudClient.h"

// Box Content API 2.0.
class BoxClient : public CloudClient {
    Q_OBJECT
public:
    explicit BoxClient(CloudConfig config, QObject* parent = nullptr);

    // Fetches the item's details (name, size, dates, existing shared link) into `item` and
    // into items().
    void loadFileInfo(CloudItem& item);
    // The file's existing shared download link (as loadFileInfo() found it), else its content
    // address, which needs the access token (fetchPreview() sends it). Never shares a file.
    QUrl getShare(const CloudItem& item) const;
    QUrl previewLink(const CloudItem& item) override;

protected:
    bool usesPkce() const override { return false; }
    bool needsSecret() const override { return true; }
    HttpRequest tokenTestRequest() const override;
    QString rootFolderId() const override;
    std::vector<CloudItem> fetchTree() override;
    CloudItem createFolderIn(const CloudItem* folder, const QString& name) override;
    CloudItem uploadWhole(const CloudItem* folder, const QString& name, const QByteArray& content,
                          UploadProgress& progress) override;
    CloudItem uploadInParts(const CloudItem* folder, const QString& name, QFile& file,
                            UploadProgress& progress) override;
    HttpRequest downloadRequest(const CloudItem& item) const override;
    void deleteAtService(const CloudItem& item) override;
    QString serviceMessage(const HttpResponse& response) const override;

private:
    QByteArray itemPath(const CloudItem& item) const;
    CloudItem firstEntry(const QJsonObject& answer) const;
    // The parts an upload session holds, by offset (all pages; no more than `most`).
    QHash<qint64, QJsonObject> heldParts(const QByteArray& sessionPath, qsizetype most);
    // Makes the file of the session's parts, asking again while Box is still at it.
    CloudItem commit(const QByteArray& sessionPath, const QJsonArray& parts,
                     const QByteArray& digest, const QString& name);
};
