#include "tests/fakes/cloud/FakeDrive.h"

#include <QFile>

FakeDrive::FakeDrive(QString rootId, std::function<QString()> newId)
    : rootId_(std::move(rootId)), newId_(std::move(newId)) {
    FakeItem root;
    root.id = rootId_;
    root.folder = true;
    items_.insert(root.id, root);
}

QString FakeDrive::resolve(const QString& id) const {
    return (id == u"root" || id == u"0" || id.isEmpty()) ? rootId_ : id;
}

QString FakeDrive::add(FakeItem item) {
    item.id = newId_();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    item.created = now.addSecs(-3600);
    item.modified = now;
    item.parentId = resolve(item.parentId);
    order_.append(item.id);
    childIds_[item.parentId].append(item.id);
    items_.insert(item.id, item);
    return item.id;
}

namespace {

FakeItem named(const QString& parentId, const QString& name) {
    FakeItem item;
    item.parentId = parentId;
    item.name = name;
    return item;
}

}  // namespace

QString FakeDrive::addFolder(const QString& parentId, const QString& name) {
    FakeItem item = named(parentId, name);
    item.folder = true;
    return add(item);
}

QString FakeDrive::addDocument(const QString& parentId, const QString& name,
                               const QString& mimeType) {
    FakeItem item = named(parentId, name);
    item.mimeType = mimeType;
    return add(item);
}

QString FakeDrive::addShortcut(const QString& parentId, const QString& name,
                               const QString& targetId) {
    FakeItem item = named(parentId, name);
    item.mimeType = QStringLiteral("application/vnd.google-apps.shortcut");
    item.targetId = targetId;
    return add(item);
}

QString FakeDrive::newContentPath() {
    return storage_.filePath(QStringLiteral("blob-%1").arg(++blobs_));
}

QString FakeDrive::addFile(const QString& parentId, const QString& name,
                           const QByteArray& content) {
    const QString path = newContentPath();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return {};
    file.close();
    return addFileAt(parentId, name, path);
}

QString FakeDrive::addFileAt(const QString& parentId, const QString& name, const QString& path) {
    FakeItem item = named(parentId, name);
    item.contentPath = path;
    item.size = QFile(path).size();
    return add(item);
}

QString FakeDrive::adoptFile(const QString& parentId, const QString& name, const QString& path) {
    const QString target = newContentPath();
    if (!QFile::rename(path, target) && !(QFile::copy(path, target) && QFile::remove(path)))
        return {};
    return addFileAt(parentId, name, target);
}

const FakeItem* FakeDrive::item(const QString& id) const {
    const auto it = items_.constFind(resolve(id));
    return it == items_.constEnd() ? nullptr : &*it;
}

FakeItem* FakeDrive::item(const QString& id) {
    const auto it = items_.find(resolve(id));
    return it == items_.end() ? nullptr : &*it;
}

bool FakeDrive::isFolder(const QString& id) const {
    const FakeItem* found = item(id);
    return found && found->folder;
}

QList<const FakeItem*> FakeDrive::children(const QString& parentId) const {
    QList<const FakeItem*> result;
    for (const QString& id : childIds_.value(resolve(parentId)))
        result.append(&*items_.constFind(id));
    return result;
}

bool FakeDrive::nameTaken(const QString& parentId, const QString& name) const {
    for (const FakeItem* child : children(parentId)) {
        if (child->name.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

void FakeDrive::remove(const QString& id) {
    for (const FakeItem* child : children(id)) remove(child->id);
    const FakeItem* found = item(id);
    if (!found) return;
    childIds_[found->parentId].removeAll(found->id);
    childIds_.remove(found->id);
    order_.removeAll(found->id);
    items_.remove(found->id);
}

QByteArray FakeDrive::content(const QString& id) const {
    const FakeItem* found = item(id);
    QFile file(found ? found->contentPath : QString());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString FakeDrive::pathOf(const QString& id) const {
    const FakeItem* found = item(id);
    if (!found || found->id == rootId_) return {};
    return pathOf(found->parentId) + u'/' + found->name;
}

const FakeItem* FakeDrive::findByPath(const QString& path) const {
    if (path.isEmpty()) return item(rootId_);
    for (const FakeItem& candidate : items_) {
        if (candidate.id != rootId_ && pathOf(candidate.id).compare(path, Qt::CaseInsensitive) == 0)
            return &candidate;
    }
    return nullptr;
}

QList<const FakeItem*> FakeDrive::descendants(const QString& folderId) const {
    QList<const FakeItem*> result;
    for (const FakeItem* child : children(folderId)) {
        result.append(child);
        if (child->folder) result.append(descendants(child->id));
    }
    return result;
}

QList<const FakeItem*> FakeDrive::all() const {
    QList<const FakeItem*> result;
    for (const QString& id : order_) result.append(&*items_.constFind(id));
    return result;
}
