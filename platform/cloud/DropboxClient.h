/*
 * Declares the Dropbox client, a CloudClient whose overrides supply the service-specific steps:
 * authorization parameters, the token test, the tree listing, folder creation, uploads whole or in
 * parts, download requests, deletion and reading the service's error text. It also offers a
 * temporary content link and the static headerJson encoder, and declares two private helpers,
 * contentRequest and commitInfo.
 */
#pragma once

#include "platform/cloud/CloudClient.h"

// Dropbox API v2.
class DropboxClient : public CloudClient {
    Q_OBJECT
public:
    explicit DropboxClient(CloudConfig config, QObject* parent = nullptr);

    // A temporary direct link (a few hours) to the file's content; shares nothing.
    QUrl getLink(const CloudItem& item);
    QUrl previewLink(const CloudItem& item) override;

    // JSON for the Dropbox-API-Arg header: compact, everything beyond ASCII as \uXXXX.
    static QByteArray headerJson(const QJsonObject& argument);

protected:
    void addAuthorizationParameters(QUrlQuery& query) const override;
    HttpRequest tokenTestRequest() const override;
    std::vector<CloudItem> fetchTree() override;
    CloudItem createFolderIn(const CloudItem* folder, const QString& name) override;
    CloudItem uploadWhole(const CloudItem* folder, const QString& name, const QByteArray& content,
                          UploadProgress& progress) override;
    CloudItem uploadInParts(const CloudItem* folder, const QString& name, QFile& file,
                            UploadProgress& progress) override;
    HttpRequest downloadRequest(const CloudItem& item) const override;
    void deleteAtService(const CloudItem& item) override;
    QString serviceMessage(const HttpResponse& response) const override;
    bool needsSecret() const override { return false; }  // PKCE

private:
    HttpRequest contentRequest(const QByteArray& path, const QJsonObject& argument,
                               const QByteArray& body) const;
    QJsonObject commitInfo(const CloudItem* folder, const QString& name) const;
};
