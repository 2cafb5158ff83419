/*
 * Reads and writes a table file: one CBOR map with the keys format, version, fields, nextId and
 * rows, written in that order. The reader checks the order of the keys it depends on. Reading
 * loads the whole file into contents.image and walks it with a stream reader, and each row gets
 * its values plus a view of its own encoded bytes inside that image. Writing encodes only a new
 * header and reuses each row's stored bytes. encodeChangedRows must therefore first give bytes to
 * every row that has none, and the buffers those views point into must stay alive. The bytes reach
 * the disk through writeAtomically.
 */
#include "platform/dataset/DataSetFile.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QFile>

#include "platform/dataset/AtomicWrite.h"
#include "platform/dataset/DataSetError.h"

namespace {

const QString kFormat = QStringLiteral("Vestrel table");
constexpr qint64 kVersion = 1;
// This is 1 GiB. Larger files are refused before they are read, and the bound also limits how many
// rows are reserved.
constexpr qint64 kMaxFileSize = qint64(1) << 30;

// These are the type names written to and accepted from a file. fieldTypeName and
// fieldTypeFromName search only this list.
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

// Converts a decoded value and checks its kind against the field. A null is accepted in any field,
// an Integer must fit in 32 bits, and a DateTime must be a CBOR date-time. A mismatch throws,
// naming the row counted from 1 and the field.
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

// A small CBOR encoder for the few kinds a table holds, in the shortest forms, so that
// rows can be encoded one by one into the image being built.
enum Major : quint8 { Unsigned = 0, Negative = 1, Text = 3, Array = 4, Map = 5, Tag = 6 };

// The first byte holds the major type in its top three bits. A number below 24 fits in the
// remaining bits; otherwise 24, 25, 26 or 27 there announces 1, 2, 4 or 8 following big-endian
// bytes. A text of 300 bytes gets 25, then the bytes 1 and 44.
void appendHead(QByteArray& out, Major major, quint64 n) {
    const auto first = static_cast<char>(major << 5);
    if (n < 24) {
        out.append(char(first | char(n)));
        return;
    }
    int bytes = 8;
    char size = 27;
    if (n <= 0xff) {
        bytes = 1;
        size = 24;
    } else if (n <= 0xffff) {
        bytes = 2;
        size = 25;
    } else if (n <= 0xffffffffu) {
        bytes = 4;
        size = 26;
    }
    out.append(char(first | size));
    for (int i = bytes - 1; i >= 0; --i) out.append(char((n >> (8 * i)) & 0xff));
}

// A negative value is stored as -1 - v, so -500 becomes 499. This stays in range even for the
// smallest qint64.
void appendInteger(QByteArray& out, qint64 v) {
    if (v >= 0) {
        appendHead(out, Unsigned, quint64(v));
    } else {
        appendHead(out, Negative, quint64(-1 - v));
    }
}

void appendText(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    appendHead(out, Text, quint64(utf8.size()));
    out.append(utf8);
}

// Any field can be null, and the three integer types share one encoding. A DateTime is the
// date-time tag followed by its ISO text with milliseconds, which read decodes through QCborValue.
void appendValue(QByteArray& out, const QVariant& v, FieldType type) {
    constexpr char kFalse = char(0xf4), kTrue = char(0xf5), kNull = char(0xf6);
    if (v.isNull()) {
        out.append(kNull);
        return;
    }
    switch (type) {
        case FieldType::String: appendText(out, v.toString()); break;
        case FieldType::Integer:
        case FieldType::AutoInc:
        case FieldType::LargeInt: appendInteger(out, v.toLongLong()); break;
        case FieldType::Boolean: out.append(v.toBool() ? kTrue : kFalse); break;
        case FieldType::DateTime:
            appendHead(out, Tag, quint64(QCborKnownTags::DateTimeString));
            appendText(out, v.toDateTime().toString(Qt::ISODateWithMs));
            break;
    }
}

}  // namespace

// Returns an empty text for a type missing from the list.
QString fieldTypeName(FieldType type) {
    for (const auto& [t, name] : typeNames()) {
        if (t == type) return name;
    }
    return {};
}

// The match is case-sensitive, and *type is left untouched when the name is unknown.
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
    // A text may arrive in several chunks, which are joined. Only reaching the end of the string
    // counts as success.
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
    // Texts, booleans, nulls and, in wide fields, non-negative integers up to INT64_MAX are taken
    // straight from the stream. Anything else, including every Integer value and every mismatched
    // kind, is decoded whole and checked by toVariant.
    if (reader.isString() && type == FieldType::String) {
        QString text;
        if (!readText(reader, &text)) fail(path, QStringLiteral("row %1 is damaged").arg(row + 1));
        return text;
    }
    QVariant simple;
    const bool wide = type == FieldType::AutoInc || type == FieldType::LargeInt;
    if (wide && reader.isUnsignedInteger() && reader.toUnsignedInteger() <= quint64(INT64_MAX)) {
        simple = reader.toInteger();
    } else if (type == FieldType::Boolean && reader.isBool()) {
        simple = reader.toBool();
    } else if (!reader.isNull()) {
        // fromCbor moves the reader past the item itself, so this path skips the next() below.
        return toVariant(path, QCborValue::fromCbor(reader), type, row, field);
    }
    // For a null, simple stays an empty QVariant.
    if (!reader.next()) fail(path, QStringLiteral("row %1 is damaged").arg(row + 1));
    return simple;
}

void readRows(const QString& path, QCborStreamReader& reader, DataSetFile::Contents& contents) {
    // The fields must come before the rows, because each value is decoded by its field's type.
    if (contents.fields.isEmpty() || !reader.isArray()) fail(path, QStringLiteral("its rows section is damaged"));
    // The count is checked against what the file can hold before anything is reserved.
    if (reader.isLengthKnown() && reader.length() <= quint64(reader.currentOffset() + 1) + quint64(kMaxFileSize)) {
        contents.rows.reserve(static_cast<size_t>(std::min<quint64>(reader.length(), kMaxFileSize / 4)));
    }
    if (!reader.enterContainer()) fail(path, QStringLiteral("its rows section is damaged"));
    const qsizetype width = contents.fields.size();
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const qsizetype r = static_cast<qsizetype>(contents.rows.size());
        // The offsets before entering and after leaving the row bracket its encoded array, which
        // becomes the row's stored view.
        const qint64 start = reader.currentOffset();
        if (!reader.isArray() || !reader.enterContainer()) {
            fail(path, QStringLiteral("row %1 does not match the field definitions").arg(r + 1));
        }
        QVariantList row;
        row.reserve(width);
        while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
            // Too many values fail as soon as the width is passed; too few fail after the row
            // ends.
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
        const qint64 end = reader.currentOffset();
        // The view stays valid only while the buffer of contents.image lives.
        contents.rows.push_back({std::move(row), QByteArrayView(contents.image.constData() + start, end - start)});
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) {
        fail(path, QStringLiteral("it is damaged or cut short (%1)").arg(reader.lastError().toString()));
    }
}

void readFields(const QString& path, const QCborValue& fields, DataSetFile::Contents& contents) {
    // At least one field is required. A missing size reads as 0, while a missing name or an
    // unknown type fails.
    if (!fields.isArray() || fields.toArray().isEmpty()) fail(path, QStringLiteral("it has no field definitions"));
    for (const QCborValue& f : fields.toArray()) {
        FieldDef def;
        def.name = f[QStringLiteral("name")].toString();
        def.size = static_cast<int>(f[QStringLiteral("size")].toInteger());
        if (def.name.isEmpty() || !fieldTypeFromName(f[QStringLiteral("type")].toString(), &def.type)) {
            fail(path, QStringLiteral("a field definition is damaged"));
        }
        // Names are compared case-sensitively here.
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
    // Every failure throws DataSetError with the path and the cause.
    if (!file.open(QIODevice::ReadOnly)) fail(path, file.errorString());
    // The size is checked before readAll, so an oversized file is never loaded.
    if (file.size() > kMaxFileSize) fail(path, QStringLiteral("the file is larger than 1 GiB"));
    Contents contents;
    contents.image = file.readAll();
    if (file.error() != QFileDevice::NoError) fail(path, file.errorString());
    const QByteArray& bytes = contents.image;
    if (bytes.isEmpty()) fail(path, QStringLiteral("the file is empty"));

    // The sections are written in a fixed order: format, version, fields, counter, rows.
    QCborStreamReader reader(bytes);
    // Reports the stream reader's own error text.
    const auto damaged = [&] {
        fail(path, QStringLiteral("it is damaged or not a table file (%1)").arg(reader.lastError().toString()));
    };
    if (!reader.isMap() || !reader.enterContainer()) fail(path, QStringLiteral("it is not a table file"));
    bool formatSeen = false;
    bool versionSeen = false;
    bool rowsSeen = false;
    bool nextIdSeen = false;
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        QString key;
        if (!reader.isString() || !readText(reader, &key)) damaged();
        // Rows are parsed straight from the stream instead of being decoded whole. They are
        // accepted only after the version, which in turn needs the format.
        if (key == QStringLiteral("rows")) {
            if (!versionSeen) fail(path, QStringLiteral("it is not a table file"));
            readRows(path, reader, contents);
            rowsSeen = true;
            continue;
        }
        // Every other value is decoded whole, so unknown keys are read and ignored.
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
            // The counter must be at least 1.
            if (!value.isInteger() || value.toInteger() < 1) fail(path, QStringLiteral("the row counter is damaged"));
            contents.nextId = value.toInteger();
            nextIdSeen = true;
        }
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) damaged();
    if (!formatSeen) fail(path, QStringLiteral("it is not a table file"));
    // The fields are required as well, since readRows refuses rows without them.
    if (!rowsSeen || !nextIdSeen) fail(path, QStringLiteral("it is incomplete"));
    // Any bytes after the map make the file invalid.
    if (reader.currentOffset() != bytes.size()) fail(path, QStringLiteral("unexpected data after the table"));
    return contents;
}

// Encodes each row whose stored view is empty, one after another, into a single block and points
// each of those rows at its bytes. Returns an empty block when every row already has bytes.
QByteArray encodeChangedRows(const FieldDefs& fields, std::span<Row> rows) {
    QByteArray block;
    std::vector<std::pair<Row*, qsizetype>> starts;
    for (Row& row : rows) {
        if (!row.stored.isEmpty()) continue;
        // Only offsets are recorded while encoding. Appending may move the block's buffer, so
        // pointers are taken only once the block is complete.
        starts.emplace_back(&row, block.size());
        appendHead(block, Array, quint64(row.values.size()));
        for (qsizetype f = 0; f < row.values.size(); ++f) appendValue(block, row.values[f], fields[f].type);
    }
    // The block is complete: its bytes no longer move.
    for (size_t i = 0; i < starts.size(); ++i) {
        // A row ends where the next encoded row starts, and the last row ends at the end of the
        // block.
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1].second : block.size();
        starts[i].first->stored = QByteArrayView(block.constData() + starts[i].second, end - starts[i].second);
    }
    // The rows' views point into this block's buffer, so the caller must keep it alive for as long
    // as those rows use it.
    return block;
}

void write(const QString& path, const FieldDefs& fields, qint64 nextId, std::span<const Row> rows, bool ownerOnly) {
    QByteArray header;
    // Five entries, in the order read expects: format, version, fields, nextId, rows.
    appendHead(header, Map, 5);
    appendText(header, QStringLiteral("format"));
    appendText(header, kFormat);
    appendText(header, QStringLiteral("version"));
    appendInteger(header, kVersion);
    appendText(header, QStringLiteral("fields"));
    appendHead(header, Array, quint64(fields.size()));
    for (const FieldDef& f : fields) {
        // Each field is a map of its name, type and size.
        appendHead(header, Map, 3);
        appendText(header, QStringLiteral("name"));
        appendText(header, f.name);
        appendText(header, QStringLiteral("type"));
        appendText(header, fieldTypeName(f.type));
        appendText(header, QStringLiteral("size"));
        appendInteger(header, f.size);
    }
    appendText(header, QStringLiteral("nextId"));
    appendInteger(header, nextId);
    appendText(header, QStringLiteral("rows"));
    // Only the array head is written here; the row bytes follow as separate pieces.
    appendHead(header, Array, quint64(rows.size()));

    // Rows that lie one after the other in memory, as unchanged rows mostly do, go
    // out as one piece.
    std::vector<QByteArrayView> pieces{header};
    for (const Row& row : rows) {
        // Every row must already have stored bytes, so encodeChangedRows runs before this.
        Q_ASSERT(!row.stored.isEmpty());
        QByteArrayView& last = pieces.back();
        // A row that starts where the previous piece ends extends that piece. A table still in the
        // order of one file therefore goes out as the header plus one piece.
        if (last.data() + last.size() == row.stored.data()) {
            last = QByteArrayView(last.data(), last.size() + row.stored.size());
        } else {
            pieces.push_back(row.stored);
        }
    }
    // The old file stays in place unless the new one is complete. A failure becomes a DataSetError
    // with the cause.
    const QString cause = writeAtomically(path, pieces, ownerOnly);
    if (!cause.isEmpty()) throw DataSetError(QStringLiteral("Cannot write table file %1: %2").arg(path, cause));
}

}  // namespace DataSetFile
