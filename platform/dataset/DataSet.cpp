/*
 * Keeps a table of typed rows in memory with a cursor, an optional sort field and a pending-row
 * buffer, and saves it through DataSetFile. rows_ holds the rows in the current order, and each
 * Row pairs its values with a view of its encoded bytes. blocks_ owns the byte arrays those views
 * point into, so an unchanged row is written back without being encoded again. Edits go into
 * buffer_ and reach rows_ only through post. Cursor moves, appends and reordering call endPending
 * first, and every change of cursor_ goes through placeCursor, which keeps it in range and sets
 * eof_ and bof_.
 */
#include "platform/dataset/DataSet.h"

#include <QFileInfo>
#include <algorithm>

#include "platform/dataset/DataSetFile.h"

// Only the first AutoInc field becomes the row-number field. Without one, idField_ stays -1 and
// post assigns no numbers.
DataSet::DataSet(FieldDefs fields) : fields_(std::move(fields)) {
    for (int i = 0; i < fields_.size(); ++i) {
        if (fields_[i].type == FieldType::AutoInc) {
            idField_ = i;
            break;
        }
    }
}

// Names match ignoring case and the first match wins, so 'Name' finds a field defined as 'name'.
int DataSet::fieldIndex(const QString& name) const {
    for (int i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

int DataSet::fieldOrThrow(const QString& name) const {
    const int i = fieldIndex(name);
    if (i < 0) throw DataSetError(QStringLiteral("Field '%1' not found").arg(name));
    return i;
}

void DataSet::requireActive() const {
    if (state_ == State::Inactive) throw DataSetError(QStringLiteral("Cannot perform this operation on a closed table"));
}

bool DataSet::fileExists() const { return QFileInfo(fileName_).isFile(); }

// Starts an empty open table without touching the file. close still writes it when no file exists
// yet.
void DataSet::createDataSet() {
    rows_.clear();
    blocks_.clear();
    buffer_.clear();
    nextId_ = 1;
    changed_ = false;
    pendingChanged_ = false;
    state_ = State::Browse;
    placeCursor(0);
}

void DataSet::open() {
    // Every failure throws before any member changes, so a failed open leaves the table as it was.
    DataSetFile::Contents contents = DataSetFile::read(fileName_);
    // Map the file's fields onto ours by name; fields the file lacks stay empty.
    QList<int> from;
    for (const FieldDef& def : fields_) {
        int found = -1;
        for (int i = 0; i < contents.fields.size(); ++i) {
            if (contents.fields[i].name == def.name) {
                // A field stored under our name but with another type stops the open instead of
                // converting values.
                if (contents.fields[i].type != def.type) {
                    throw DataSetError(QStringLiteral("Cannot read table file %1: field '%2' is stored as %3, expected %4")
                                           .arg(fileName_, def.name, fieldTypeName(contents.fields[i].type),
                                                fieldTypeName(def.type)));
                }
                found = i;
            }
        }
        from.append(found);
    }
    // A stored field that matches none of ours, compared ignoring case, also stops the open.
    for (const FieldDef& stored : contents.fields) {
        if (fieldIndex(stored.name) < 0) {
            throw DataSetError(
                QStringLiteral("Cannot read table file %1: it holds the unknown field '%2'").arg(fileName_, stored.name));
        }
    }
    // With identical definitions each row keeps its view into the file image, which blocks_ now
    // owns. The next save then encodes only the rows that changed.
    if (contents.fields == fields_) {
        rows_ = std::move(contents.rows);
        blocks_.clear();
        blocks_.push_back(std::move(contents.image));
    } else {
        // Otherwise values are moved into our field order. For file fields (b, a) and ours (a, b,
        // c), from is [1, 0, -1]. Every row gets an empty stored view, so the next save encodes
        // all of them and the image is dropped.
        std::vector<Row> rows;
        rows.reserve(contents.rows.size());
        for (Row& stored : contents.rows) {
            Values values;
            values.reserve(fields_.size());
            for (int f = 0; f < fields_.size(); ++f) {
                values.append(from[f] < 0 ? QVariant() : std::move(stored.values[from[f]]));
            }
            rows.push_back({std::move(values), {}});
        }
        rows_ = std::move(rows);
        blocks_.clear();
    }
    // The counter never lands on an id already present: a file counter of 5 with a row numbered 9
    // gives 10.
    nextId_ = std::max(contents.nextId, maxId() + 1);
    buffer_.clear();
    changed_ = false;
    pendingChanged_ = false;
    state_ = State::Browse;
    // The file order need not follow the current index field, so the rows are sorted here.
    sortRows();
    placeCursor(0);
}

void DataSet::close() {
    if (state_ == State::Inactive) return;
    // A pending row is dropped here even when changed, unlike a cursor move, which posts it.
    if (state_ != State::Browse) cancel();
    if (changed_ || !fileExists()) saveToFile();
    state_ = State::Inactive;
    rows_.clear();
    blocks_.clear();
}

void DataSet::saveToFile() {
    requireActive();
    // Rows without stored bytes are encoded into one new block. The block goes into blocks_ before
    // the write because those rows' views point into it.
    QByteArray block = DataSetFile::encodeChangedRows(fields_, rows_);
    if (!block.isEmpty()) blocks_.push_back(std::move(block));
    DataSetFile::write(fileName_, fields_, nextId_, rows_, ownerOnly_);
    // Reached only when write did not throw, so a failed save leaves the table marked as changed.
    changed_ = false;
}

qint64 DataSet::maxId() const {
    qint64 result = 0;
    if (idField_ < 0) return result;
    for (const Row& row : rows_) result = std::max(result, row.values[idField_].toLongLong());
    return result;
}

// --- Order ---

void DataSet::setIndexFieldNames(const QString& field) {
    requireActive();
    // A pending row is settled first, because post places it by the order that is about to change.
    endPending();
    indexFieldNo_ = field.isEmpty() ? -1 : fieldOrThrow(field);
    indexField_ = field;
    // The current row is remembered by its values and found again by its row number after the
    // sort. Without a row-number field the cursor goes to the first row.
    const Values current = rows_.empty() ? Values() : rows_[cursor_].values;
    sortRows();
    if (!current.isEmpty() && idField_ >= 0) {
        locate(fields_[idField_].name, current[idField_]);
    } else {
        placeCursor(0);
    }
}

bool DataSet::lessByIndex(const Values& a, const Values& b) const {
    const QVariant& x = a[indexFieldNo_];
    const QVariant& y = b[indexFieldNo_];
    // Nulls sort before every value and equal each other: null < 3 is true, while 3 < null and
    // null < null are false.
    if (x.isNull() || y.isNull()) return x.isNull() && !y.isNull();
    switch (fields_[indexFieldNo_].type) {
        case FieldType::String: return x.toString() < y.toString();
        case FieldType::Boolean: return !x.toBool() && y.toBool();
        case FieldType::DateTime: return x.toDateTime() < y.toDateTime();
        // Integer, LargeInt and AutoInc all compare as 64-bit integers.
        default: return x.toLongLong() < y.toLongLong();
    }
}

void DataSet::sortRows() {
    if (indexFieldNo_ < 0) return;
    const auto less = [this](const Row& a, const Row& b) { return lessByIndex(a.values, b.values); };
    // Tables are mostly stored in the order they are read in.
    if (std::is_sorted(rows_.begin(), rows_.end(), less)) return;
    std::stable_sort(rows_.begin(), rows_.end(), less);
}

int DataSet::sortedPosition(const Values& row) const {
    // Without an order a new row goes to the end.
    if (indexFieldNo_ < 0) return recordCount();
    // upper_bound places a row after all rows with an equal key: keys [1, 2, 2, 5] and a new 2
    // give position 3. This needs rows_ sorted by the index field.
    const auto it = std::upper_bound(rows_.begin(), rows_.end(), row,
                                     [this](const Values& a, const Row& b) { return lessByIndex(a, b.values); });
    return static_cast<int>(it - rows_.begin());
}

// --- Cursor ---

void DataSet::placeCursor(int position) {
    const int count = recordCount();
    if (count == 0) {
        cursor_ = 0;
        eof_ = bof_ = true;
        return;
    }
    // Positions out of range are clamped: in a table of 3 rows, 7 gives 2 and -1 gives 0.
    cursor_ = std::clamp(position, 0, count - 1);
    eof_ = bof_ = false;
}

void DataSet::first() {
    requireActive();
    endPending();
    placeCursor(0);
    // placeCursor clears both flags, so bof_ is raised again after it. last does the same with
    // eof_.
    bof_ = true;
}

void DataSet::last() {
    requireActive();
    endPending();
    placeCursor(recordCount() - 1);
    eof_ = true;
}

void DataSet::next() {
    requireActive();
    endPending();
    // At the last row the cursor stays and only eof_ is raised. prior does the same at the first
    // row with bof_.
    if (cursor_ + 1 >= recordCount()) {
        eof_ = true;
        return;
    }
    placeCursor(cursor_ + 1);
}

void DataSet::prior() {
    requireActive();
    endPending();
    if (cursor_ == 0) {
        bof_ = true;
        return;
    }
    placeCursor(cursor_ - 1);
}

void DataSet::moveTo(int position) {
    requireActive();
    endPending();
    placeCursor(position);
}

bool DataSet::locate(const QString& field, const QVariant& value) {
    requireActive();
    endPending();
    const int f = fieldOrThrow(field);
    // The value is first converted to the field's type, so the text '5' finds 5 in an Integer
    // field. The scan is linear, in the current order.
    const QVariant wanted = coerce(f, value);
    for (int i = 0; i < recordCount(); ++i) {
        if (rows_[i].values[f] == wanted) {
            placeCursor(i);
            return true;
        }
    }
    return false;
}

// --- Values ---

QVariant DataSet::value(int field) const {
    requireActive();
    if (field < 0 || field >= fields_.size()) throw DataSetError(QStringLiteral("Field number %1 out of range").arg(field));
    // While a row is pending, reads see the buffer, not the stored row.
    if (state_ == State::Edit || state_ == State::Insert) return buffer_[field];
    if (rows_.empty()) return {};
    return rows_[cursor_].values[field];
}

QVariant DataSet::value(const QString& field) const { return value(fieldOrThrow(field)); }

QVariant DataSet::coerce(int field, const QVariant& value) const {
    // Null and invalid values stay null in every field type, so any field can be cleared.
    if (value.isNull() || !value.isValid()) return {};
    switch (fields_[field].type) {
        case FieldType::String: return value.toString();
        // Conversions follow QVariant: a text that is not a number becomes 0.
        case FieldType::Integer: return value.toInt();
        case FieldType::AutoInc:
        case FieldType::LargeInt: return value.toLongLong();
        case FieldType::Boolean: return value.toBool();
        case FieldType::DateTime: return value.toDateTime();
    }
    return value;
}

void DataSet::setValue(int field, const QVariant& value) {
    if (state_ != State::Edit && state_ != State::Insert) {
        throw DataSetError(QStringLiteral("The table is not in edit or insert mode"));
    }
    if (field < 0 || field >= fields_.size()) throw DataSetError(QStringLiteral("Field number %1 out of range").arg(field));
    const QVariant v = coerce(field, value);
    // Only a real change marks the row as modified, and a change in nullness alone also counts. An
    // unmodified row is dropped by endPending rather than posted.
    if (buffer_[field] != v || buffer_[field].isNull() != v.isNull()) {
        buffer_[field] = v;
        pendingChanged_ = true;
    }
}

void DataSet::setValue(const QString& field, const QVariant& value) { setValue(fieldOrThrow(field), value); }

// --- Editing ---

void DataSet::endPending() {
    if (state_ != State::Edit && state_ != State::Insert) return;
    if (pendingChanged_) {
        post();
    } else {
        cancel();
    }
}

void DataSet::edit() {
    requireActive();
    // On an empty table, edit starts an append instead.
    if (state_ == State::Edit || state_ == State::Insert) return;
    if (rows_.empty()) {
        append();
        return;
    }
    buffer_ = rows_[cursor_].values;
    pendingChanged_ = false;
    state_ = State::Edit;
}

void DataSet::append() {
    requireActive();
    endPending();
    // A new row starts with every value null. The hook runs in Insert state, so it can call
    // setValue.
    buffer_ = Values(fields_.size());
    state_ = State::Insert;
    pendingChanged_ = false;
    if (onNewRecord) onNewRecord(*this);
    // The flag is cleared after the hook so that defaults alone do not count: endPending drops a
    // new row that nobody changed.
    pendingChanged_ = false;
}

void DataSet::post() {
    requireActive();
    if (state_ != State::Edit && state_ != State::Insert) return;
    // The hook runs before any member changes, so a throw leaves the row pending.
    if (beforePost) beforePost(*this);
    Values row = buffer_;
    int position = 0;
    if (state_ == State::Insert) {
        // A new row without a number takes the counter, and an explicit number pushes the counter
        // past it: a counter of 5 and an id of 12 give 13.
        if (idField_ >= 0 && row[idField_].isNull()) row[idField_] = nextId_;
        if (idField_ >= 0) nextId_ = std::max(nextId_, row[idField_].toLongLong() + 1);
        position = sortedPosition(row);
    } else {
        // Without an order an edited row keeps its place; with one it moves by its key.
        rows_.erase(rows_.begin() + cursor_);
        // The position is found after the old row is removed, so its old key plays no part.
        position = indexFieldNo_ < 0 ? cursor_ : sortedPosition(row);
    }
    // The row is stored without encoded bytes, so the next save encodes it.
    rows_.insert(rows_.begin() + position, Row{std::move(row), {}});
    state_ = State::Browse;
    buffer_.clear();
    pendingChanged_ = false;
    changed_ = true;
    placeCursor(position);
}

void DataSet::cancel() {
    if (state_ != State::Edit && state_ != State::Insert) return;
    state_ = State::Browse;
    buffer_.clear();
    pendingChanged_ = false;
    // The cursor does not move while a row is pending, so this returns to the same row and resets
    // eof_ and bof_.
    placeCursor(cursor_);
}

void DataSet::deleteRecord() {
    requireActive();
    // A row being appended is not in rows_ yet, so dropping it is the whole delete.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    // A changed row being edited is posted first, and the delete then removes that row at its
    // possibly new position.
    endPending();
    if (rows_.empty()) throw DataSetError(QStringLiteral("Cannot delete from an empty table"));
    rows_.erase(rows_.begin() + cursor_);
    changed_ = true;
    // Clamping moves the cursor to the new last row when the last row was deleted.
    placeCursor(cursor_);
}

void DataSet::emptyDataSet() {
    requireActive();
    cancel();
    if (rows_.empty()) return;
    rows_.clear();
    // No row refers into the old blocks any more, so they are freed.
    blocks_.clear();
    changed_ = true;
    placeCursor(0);
}
