#include "platform/cloud/CloudClientFactory.h"

#include "platform/cloud/BoxClient.h"
#include "platform/cloud/DropboxClient.h"
#include "platform/cloud/GoogleDriveClient.h"
#include "platform/cloud/OneDriveClient.h"

std::unique_ptr<CloudClient> createCloudClient(CloudConfig config, QObject* parent) {
    switch (config.service) {
        case CloudService::Box:
            return std::make_unique<BoxClient>(std::move(config), parent);
        case CloudService::Dropbox:
            return std::make_unique<DropboxClient>(std::move(config), parent);
        case CloudService::GoogleDrive:
            return std::make_unique<GoogleDriveClient>(std::move(config), parent);
        case CloudService::OneDrive:
            return std::make_unique<OneDriveClient>(std::move(config), parent);
    }
    return nullptr;
}
