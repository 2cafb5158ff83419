#pragma once

#include <optional>

#include "platform/cloud/CloudClient.h"

// Google Drive API v3.
class GoogleDriveClient : public CloudClient {
    Q_OBJECT
public:
    explicit GoogleDriveClient(CloudConfig config, QObject* parent = nullptr);

protected:
    void addAuthorizationParameters(QUrlQuery& query) const override;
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
    bool isRetryable(const HttpResponse& response) const override;
    bool needsSecret() const override { return true; }  // installed-application clients

private:
    CloudItem itemFromJson(const QJsonObject& json) const;
    // A listed file, with the folder it lives in.
    struct Listed {
        CloudItem item;
        QJsonObject shortcut;  // a shortcut as listed, else empty
        QString parentId;
    };
    // A shortcut as its target, from the listing or else asked for (once, kept in `fetched`);
    // null when that is gone.
    std::optional<CloudItem> shortcutTo(const QJsonObject& shortcut,
                                        const QHash<QString, Listed>& listed,
                                        QHash<QString, std::optional<CloudItem>>& fetched);
    QUrl contentAddress(const QString& id) const;
    QJsonObject newFileMetadata(const CloudItem* folder, const QString& name) const;
};
