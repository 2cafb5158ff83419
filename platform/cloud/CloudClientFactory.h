#pragma once

#include <memory>

#include "platform/cloud/CloudClient.h"

// The client of `config.service`.
std::unique_ptr<CloudClient> createCloudClient(CloudConfig config, QObject* parent = nullptr);
