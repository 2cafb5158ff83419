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

namespace {

// Reads one text item whole; the reader moves past it.
bool readText(QCborStreamReader& reader, QString* out) {
    out->clear();
    auto chunk = reader.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        out->append(chunk.data);
        chunk = reader.readString();
    }
    return chunk.status == QCborStreamReader::EndOfString;
}

// Reads one value of a row straight from the stream: the rows are most of a file, and
// going through a whole-document tree first costs several times as much.
QVariant readValue(const QString& path, QCborStreamReader& reader, FieldType type, qsizetype row, const QString& field) {
    if (reader.isString() && type == FieldType::String) {
        QString text;
        if (!readText(reader, &text)) fail(path, QStringLiteral("row %1 is damaged").arg(row + 1));
        return text;
    }
    return toVariant(path, QCborValue::fromCbor(reader), type, row, field);
}

void readRows(const QString& path, QCborStreamReader& reader, DataSetFile::Contents& contents) {
    if (contents.fields.isEmpty() || !reader.isArray()) fail(path, QStringLiteral("its rows section is damaged"));
    // The count is checked against what the file can hold before anything is reserved.
    if (reader.isLengthKnown() && reader.length() <= quint64(reader.currentOffset() + 1) + quint64(kMaxFileSize)) {
        contents.rows.reserve(static_cast<size_t>(std::min<quint64>(reader.length(), kMaxFileSize / 4)));
    }
    if (!reader.enterContainer()) fail(path, QStringLiteral("its rows section is damaged"));
    const qsizetype width = contents.fields.size();
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const qsizetype r = static_cast<qsizetype>(contents.rows.size());
        if (!reader.isArray() || !reader.enterContainer()) {
            fail(path, QStringLiteral("row %1 does not match the field definitions").arg(r + 1));
        }
        QVariantList row;
        row.reserve(width);
        while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
            if (row.size() == width) fail(path, QStringLiteral("row %1 does not match the field definitions").arg(r + 1));
            const FieldDef& def = contents.fields[row.size()];
            row.append(readValue(path, reader, def.type, r, def.name));
        }
        if (reader.lastError() != QCborError::NoError) {
            fail(path, QStringLiteral("it is damaged or cut short (%1)").arg(reader.lastError().toString()));
        }
        if (row.size() != width || !reader.leaveContainer()) {
            fail(path, QStringLiteral("row %1 does not match the field definitions").arg(r + 1));
        }
        contents.rows.push_back(std::move(row));
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) {
        fail(path, QStringLiteral("it is damaged or cut short (%1)").arg(reader.lastError().toString()));
    }
}

void readFields(const QString& path, const QCborValue& fields, DataSetFile::Contents& contents) {
    if (!fields.isArray() || fields.toArray().isEmpty()) fail(path, QStringLiteral("it has no field definitions"));
    for (const QCborValue& f : fields.toArray()) {
        FieldDef def;
        def.name = f[QStringLiteral("name")].toString();
        def.size = static_cast<int>(f[QStringLiteral("size")].toInteger());
        if (def.name.isEmpty() || !fieldTypeFromName(f[QStringLiteral("type")].toString(), &def.type)) {
            fail(path, QStringLiteral("a field definition is damaged"));
        }
        for (const FieldDef& earlier : contents.fields) {
            if (earlier.name == def.name) fail(path, QStringLiteral("the field '%1' is defined twice").arg(def.name));
        }
        contents.fields.append(def);
    }
}

}  // namespace

namespace DataSetFile {

Contents read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(path, file.errorString());
    if (file.size() > kMaxFileSize) fail(path, QStringLiteral("the file is larger than 1 GiB"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) fail(path, file.errorString());
    if (bytes.isEmpty()) fail(path, QStringLiteral("the file is empty"));

    // The sections are written in a fixed order: format, version, fields, counter, rows.
    QCborStreamReader reader(bytes);
    const auto damaged = [&] {
        fail(path, QStringLiteral("it is damaged or not a table file (%1)").arg(reader.lastError().toString()));
    };
    if (!reader.isMap() || !reader.enterContainer()) fail(path, QStringLiteral("it is not a table file"));
    Contents contents;
    bool formatSeen = false;
    bool versionSeen = false;
    bool rowsSeen = false;
    bool nextIdSeen = false;
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        QString key;
        if (!reader.isString() || !readText(reader, &key)) damaged();
        if (key == QStringLiteral("rows")) {
            if (!versionSeen) fail(path, QStringLiteral("it is not a table file"));
            readRows(path, reader, contents);
            rowsSeen = true;
            continue;
        }
        const QCborValue value = QCborValue::fromCbor(reader);
        if (reader.lastError() != QCborError::NoError) damaged();
        if (key == QStringLiteral("format")) {
            if (value.toString() != kFormat) fail(path, QStringLiteral("it is not a table file"));
            formatSeen = true;
        } else if (key == QStringLiteral("version")) {
            if (!formatSeen) fail(path, QStringLiteral("it is not a table file"));
            if (!value.isInteger() || value.toInteger() != kVersion) {
                fail(path, QStringLiteral("its format version %1 is not supported (expected %2)")
                               .arg(value.isInteger() ? QString::number(value.toInteger()) : QStringLiteral("?"))
                               .arg(kVersion));
            }
            versionSeen = true;
        } else if (key == QStringLiteral("fields")) {
            readFields(path, value, contents);
        } else if (key == QStringLiteral("nextId")) {
            if (!value.isInteger() || value.toInteger() < 1) fail(path, QStringLiteral("the row counter is damaged"));
            contents.nextId = value.toInteger();
            nextIdSeen = true;
        }
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) damaged();
    if (!formatSeen) fail(path, QStringLiteral("it is not a table file"));
    if (!rowsSeen || !nextIdSeen) fail(path, QStringLiteral("it is incomplete"));
    if (reader.currentOffset() != bytes.size()) fail(path, QStringLiteral("unexpected data after the table"));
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
