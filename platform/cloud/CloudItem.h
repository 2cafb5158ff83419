#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <vector>

enum class CloudItemType { File, Folder };

// One file or folder of a cloud drive. The name is a display name only: nothing local is
// ever derived from it. Operations address an item by `id` (Dropbox: `path` for new items).
struct CloudItem {
    QString fileName;
    CloudItemType itemType = CloudItemType::File;
    qint64 size = 0;
    QDateTime creationDate;  // invalid when the service gives none
    QDateTime modifiedDate;  // invalid when the service gives none
    QString id;
    QString path;      // display path from the drive's root, "/A/b.txt"
    QString parentId;  // empty for an item at the root
    QUrl previewLink;  // filled where the listing gives one, else by the client on demand
    // A document that lives only at the service (Google Docs, Sheets, ...) and has no bytes to
    // download: its kind, "Google Docs"; empty for plain files and folders.
    QString documentKind;
    // A shortcut's target, whose content and children it shows; empty for other items.
    QString targetId;
    std::vector<CloudItem> children;  // a folder's contents

    bool isFolder() const { return itemType == CloudItemType::Folder; }
    bool isDocument() const { return !documentKind.isEmpty(); }
    // The id under which the content or the children are stored (a shortcut's target).
    QString contentId() const { return targetId.isEmpty() ? id : targetId; }
};

// The display path of an item called `name` in `folder` (null: the root), "/A/name".
QString childPath(const CloudItem* folder, const QString& name);

// Tree helpers over a list of top-level items (ids are unique within a tree).
const CloudItem* findCloudItem(const std::vector<CloudItem>& items, const QString& id);
CloudItem* findCloudItem(std::vector<CloudItem>& items, const QString& id);
// Appends `item` to the folder `parentId` (the root when empty or not found).
void insertCloudItem(std::vector<CloudItem>& items, const QString& parentId, CloudItem item);
// Removes the item `id` with its contents; false when it is not in the tree.
bool removeCloudItem(std::vector<CloudItem>& items, const QString& id);
