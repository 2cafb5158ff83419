#include "platform/dataset/DataSetFile.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QFile>
#include <QSaveFile>

#include "platform/dataset/DataSetError.h"

namespace {

const QString kFormat = QStringLiteral("Vestrel table");
constexpr qint64 kVersion = 1;
constexpr qint64 kMaxFileSize = qint64(1) << 30;

const QList<std::pair<FieldType, QString>>& typeNames() {
    static const QList<std::pair<FieldType, QString>> names = {
        {FieldType::AutoInc, QStringLiteral("AutoInc")},   {FieldType::String, QStringLiteral("String")},
        {FieldType::Integer, QStringLiteral("Integer")},   {FieldType::LargeInt, QStringLiteral("LargeInt")},
        {FieldType::Boolean, QStringLiteral("Boolean")},   {FieldType::DateTime, QStringLiteral("DateTime")},
    };
    return names;
}

[[noreturn]] void fail(const QString& path, const QString& what) {
    throw DataSetError(QStringLiteral("Cannot read table file %1: %2").arg(path, what));
}

QVariant toVariant(const QString& path, const QCborValue& v, FieldType type, qsizetype row, const QString& field) {
    if (v.isNull()) return {};
    bool ok = false;
    QVariant result;
    switch (type) {
        case FieldType::String:
            ok = v.isString();
            result = v.toString();
            break;
        case FieldType::Integer:
            ok = v.isInteger() && v.toInteger() >= INT_MIN && v.toInteger() <= INT_MAX;
            result = static_cast<int>(v.toInteger());
            break;
        case FieldType::AutoInc:
        case FieldType::LargeInt:
            ok = v.isInteger();
            result = v.toInteger();
            break;
        case FieldType::Boolean:
            ok = v.isBool();
            result = v.toBool();
            break;
        case FieldType::DateTime:
            ok = v.isDateTime();
            result = v.toDateTime();
            break;
    }
    if (!ok) fail(path, QStringLiteral("row %1 holds a value of the wrong kind in field '%2'").arg(row + 1).arg(field));
    return result;
}

void writeValue(QCborStreamWriter& w, const QVariant& v, FieldType type) {
    if (v.isNull()) {
        w.append(nullptr);
        return;
    }
    switch (type) {
        case FieldType::String: w.append(v.toString()); break;
        case FieldType::Integer:
        case FieldType::AutoInc:
        case FieldType::LargeInt: w.append(v.toLongLong()); break;
        case FieldType::Boolean: w.append(v.toBool()); break;
        case FieldType::DateTime:
            w.append(QCborKnownTags::DateTimeString);
            w.append(v.toDateTime().toString(Qt::ISODateWithMs));
            break;
    }
}

}  // namespace

QString fieldTypeName(FieldType type) {
    for (const auto& [t, name] : typeNames()) {
        if (t == type) return name;
    }
    return {};
}

bool fieldTypeFromName(const QString& name, FieldType* type) {
    for (const auto& [t, n] : typeNames()) {
        if (n == name) {
            *type = t;
            return true;
        }
    }
    return false;
}

namespace DataSetFile {

Contents read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(path, file.errorString());
    if (file.size() > kMaxFileSize) fail(path, QStringLiteral("the file is larger than 1 GiB"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) fail(path, file.errorString());
    if (bytes.isEmpty()) fail(path, QStringLiteral("the file is empty"));

    QCborStreamReader reader(bytes);
    const QCborValue doc = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError) {
        fail(path, QStringLiteral("it is damaged or not a table file (%1)").arg(reader.lastError().toString()));
    }
    if (reader.currentOffset() != bytes.size()) fail(path, QStringLiteral("unexpected data after the table"));
    const QCborMap top = doc.toMap();
    if (!doc.isMap() || top.value(QStringLiteral("format")).toString() != kFormat) {
        fail(path, QStringLiteral("it is not a table file"));
    }
    const QCborValue version = top.value(QStringLiteral("version"));
    if (!version.isInteger() || version.toInteger() != kVersion) {
        fail(path, QStringLiteral("its format version %1 is not supported (expected %2)")
                       .arg(version.isInteger() ? QString::number(version.toInteger()) : QStringLiteral("?"))
                       .arg(kVersion));
    }

    Contents contents;
    const QCborValue fields = top.value(QStringLiteral("fields"));
    if (!fields.isArray() || fields.toArray().isEmpty()) fail(path, QStringLiteral("it has no field definitions"));
    for (const QCborValue& f : fields.toArray()) {
        FieldDef def;
        def.name = f[QStringLiteral("name")].toString();
        def.size = static_cast<int>(f[QStringLiteral("size")].toInteger());
        if (def.name.isEmpty() || !fieldTypeFromName(f[QStringLiteral("type")].toString(), &def.type)) {
            fail(path, QStringLiteral("a field definition is damaged"));
        }
        contents.fields.append(def);
    }
    const QCborValue nextId = top.value(QStringLiteral("nextId"));
    if (!nextId.isInteger() || nextId.toInteger() < 1) fail(path, QStringLiteral("the row counter is damaged"));
    contents.nextId = nextId.toInteger();

    const QCborValue rows = top.value(QStringLiteral("rows"));
    if (!rows.isArray()) fail(path, QStringLiteral("it has no rows section"));
    const QCborArray rowArray = rows.toArray();
    contents.rows.reserve(rowArray.size());
    for (qsizetype r = 0; r < rowArray.size(); ++r) {
        const QCborArray values = rowArray.at(r).toArray();
        if (!rowArray.at(r).isArray() || values.size() != contents.fields.size()) {
            fail(path, QStringLiteral("row %1 does not match the field definitions").arg(r + 1));
        }
        QVariantList row;
        row.reserve(values.size());
        for (qsizetype f = 0; f < values.size(); ++f) {
            row.append(toVariant(path, values.at(f), contents.fields[f].type, r, contents.fields[f].name));
        }
        contents.rows.push_back(std::move(row));
    }
    return contents;
}

void write(const QString& path, const Contents& contents, bool ownerOnly) {
    QByteArray bytes;
    {
        QCborStreamWriter w(&bytes);
        w.startMap(5);
        w.append(QStringLiteral("format"));
        w.append(kFormat);
        w.append(QStringLiteral("version"));
        w.append(kVersion);
        w.append(QStringLiteral("fields"));
        w.startArray(contents.fields.size());
        for (const FieldDef& f : contents.fields) {
            w.startMap(3);
            w.append(QStringLiteral("name"));
            w.append(f.name);
            w.append(QStringLiteral("type"));
            w.append(fieldTypeName(f.type));
            w.append(QStringLiteral("size"));
            w.append(qint64(f.size));
            w.endMap();
        }
        w.endArray();
        w.append(QStringLiteral("nextId"));
        w.append(contents.nextId);
        w.append(QStringLiteral("rows"));
        w.startArray(contents.rows.size());
        for (const QVariantList& row : contents.rows) {
            w.startArray(row.size());
            for (qsizetype f = 0; f < row.size(); ++f) writeValue(w, row[f], contents.fields[f].type);
            w.endArray();
        }
        w.endArray();
        w.endMap();
    }
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    if (opened && ownerOnly) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!opened || file.write(bytes) != bytes.size() || !file.commit()) {
        throw DataSetError(QStringLiteral("Cannot write table file %1: %2").arg(path, file.errorString()));
    }
}

}  // namespace DataSetFile
