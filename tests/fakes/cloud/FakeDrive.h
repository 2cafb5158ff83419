#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>

struct FakeItem {
    QString id;
    QString name;
    QString parentId;
    bool folder = false;
    QString contentPath;  // file holding a file's bytes
    qint64 size = 0;
    QDateTime created;
    QDateTime modified;
    QString sharedLink;  // Box: an existing shared download link
    QString mimeType;    // Google Drive: a document without content of its own, a shortcut
    QString targetId;    // Google Drive: a shortcut's target
};

// The files and folders of a fake service, with the contents on disk.
class FakeDrive {
public:
    explicit FakeDrive(QString rootId, std::function<QString()> newId);

    QString rootId() const { return rootId_; }
    // Ids of the root folder as the services also accept them ("root", "0").
    QString resolve(const QString& id) const;

    QString addFolder(const QString& parentId, const QString& name);
    QString addFile(const QString& parentId, const QString& name, const QByteArray& content);
    // A file whose bytes stay where they are (large benchmark files).
    QString addFileAt(const QString& parentId, const QString& name, const QString& path);
    // A file whose bytes are moved in from `path`.
    QString adoptFile(const QString& parentId, const QString& name, const QString& path);
    // A document that has no content of its own, of the given type.
    QString addDocument(const QString& parentId, const QString& name, const QString& mimeType);
    // A shortcut to `targetId`.
    QString addShortcut(const QString& parentId, const QString& name, const QString& targetId);
    // A fresh file in the drive's storage folder for a body that arrives in parts.
    QString newContentPath();

    const FakeItem* item(const QString& id) const;
    FakeItem* item(const QString& id);
    QList<const FakeItem*> children(const QString& parentId) const;
    bool isFolder(const QString& id) const;
    bool nameTaken(const QString& parentId, const QString& name) const;
    // Removes the item and everything inside it.
    void remove(const QString& id);
    QByteArray content(const QString& id) const;
    QString pathOf(const QString& id) const;                // "/A/b.txt"; "" for the root
    const FakeItem* findByPath(const QString& path) const;  // case-insensitive
    // Every item below the folder, parents before their children.
    QList<const FakeItem*> descendants(const QString& folderId) const;
    // Every item but the root, in creation order.
    QList<const FakeItem*> all() const;

private:
    QString add(FakeItem item);

    QString rootId_;
    std::function<QString()> newId_;
    QHash<QString, FakeItem> items_;
    QList<QString> order_;                    // ids in creation order
    QHash<QString, QList<QString>> childIds_;  // by parent, in creation order
    QTemporaryDir storage_;
    int blobs_ = 0;
};
