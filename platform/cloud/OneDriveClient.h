/*
 * Declares the OneDrive client, a CloudClient whose overrides supply OneDrive's authorization
 * parameter, token check, root id, tree listing, folder creation, uploads, downloads and deletion.
 * The private helpers turn Graph's item JSON into CloudItems and build Graph item paths by id or
 * by parent and name. Because no client secret is needed, sign-in relies on the authorization
 * parameters and PKCE alone.
 */
#pragma once

#include "platform/cloud/CloudClient.h"

// OneDrive through Microsoft Graph.
class OneDriveClient : public CloudClient {
    Q_OBJECT
public:
    explicit OneDriveClient(CloudConfig config, QObject* parent = nullptr);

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
    bool needsSecret() const override { return false; }  // a public desktop registration

private:
    CloudItem itemFromJson(const QJsonObject& json) const;
    QByteArray itemPath(const QString& id) const;
    // Used for creation and uploads, where the item has no id yet.
    QByteArray newChildPath(const CloudItem* folder, const QString& name) const;
};
