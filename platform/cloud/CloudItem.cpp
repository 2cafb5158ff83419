#include "platform/cloud/CloudItem.h"

#include <algorithm>

QString childPath(const CloudItem* folder, const QString& name) {
    return (folder ? folder->path : QString()) + u'/' + name;
}

const CloudItem* findCloudItem(const std::vector<CloudItem>& items, const QString& id) {
    for (const CloudItem& item : items) {
        if (item.id == id) return &item;
        if (const CloudItem* found = findCloudItem(item.children, id)) return found;
    }
    return nullptr;
}

CloudItem* findCloudItem(std::vector<CloudItem>& items, const QString& id) {
    const auto& constItems = items;
    return const_cast<CloudItem*>(findCloudItem(constItems, id));
}

void insertCloudItem(std::vector<CloudItem>& items, const QString& parentId, CloudItem item) {
    CloudItem* parent = parentId.isEmpty() ? nullptr : findCloudItem(items, parentId);
    if (parent && parent->isFolder())
        parent->children.push_back(std::move(item));
    else
        items.push_back(std::move(item));
}

bool removeCloudItem(std::vector<CloudItem>& items, const QString& id) {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const CloudItem& item) { return item.id == id; });
    if (it != items.end()) {
        items.erase(it);
        return true;
    }
    for (CloudItem& item : items) {
        if (removeCloudItem(item.children, id)) return true;
    }
    return false;
}
