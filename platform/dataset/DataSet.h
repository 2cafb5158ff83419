#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

#include "platform/dataset/DataSetError.h"
#include "platform/dataset/DataSetFile.h"
#include "platform/dataset/FieldDef.h"

// An in-memory table with typed fields, an automatic row number, an optional
// ordering field, a cursor and whole-file persistence.
//
// Pending-row rule: while a row is being edited or appended, moving the cursor,
// appending, deleting or changing the order first ends that edit: a changed row is
// posted (its before-post hook runs), an unchanged one is dropped.
class DataSet {
public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit DataSet(FieldDefs fields);

    const FieldDefs& fields() const { return fields_; }
    int fieldIndex(const QString& name) const;  // -1 when there is no such field

    // --- File and life cycle ---
    void setFileName(const QString& path) { fileName_ = path; }
    // Files written from now on are readable and writable by their owner only.
    void setOwnerOnly(bool ownerOnly) { ownerOnly_ = ownerOnly; }
    const QString& fileName() const { return fileName_; }
    bool fileExists() const;
    void createDataSet();  // an empty table, opened
    void open();           // loads the whole file; throws DataSetError, leaving the table closed
    // Ends a pending row (dropped), then writes the file when the table holds unsaved
    // changes or its file does not exist yet. A table that never opened writes nothing.
    void close();
    void saveToFile();  // the whole table to fileName()
    bool active() const { return state_ != State::Inactive; }
    bool changed() const { return changed_; }

    // --- Order ---
    void setIndexFieldNames(const QString& field);  // empty: rows in the order they were added
    const QString& indexFieldNames() const { return indexField_; }

    // --- Cursor ---
    int recordCount() const { return static_cast<int>(rows_.size()); }
    bool isEmpty() const { return rows_.empty(); }
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int position);  // 0-based position in the current order
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    int recNo() const { return rows_.empty() ? -1 : cursor_; }
    // Moves to the first row whose field equals value; stays put when there is none.
    bool locate(const QString& field, const QVariant& value);

    // --- Values of the current row (the pending row while editing) ---
    QVariant value(int field) const;
    QVariant value(const QString& field) const;
    QString asString(const QString& field) const { return value(field).toString(); }
    int asInteger(const QString& field) const { return value(field).toInt(); }
    qint64 asLargeInt(const QString& field) const { return value(field).toLongLong(); }
    bool asBoolean(const QString& field) const { return value(field).toBool(); }
    QDateTime asDateTime(const QString& field) const { return value(field).toDateTime(); }
    bool isNull(const QString& field) const { return value(field).isNull(); }
    void setValue(int field, const QVariant& value);  // only while editing or appending
    void setValue(const QString& field, const QVariant& value);

    // --- Editing ---
    State state() const { return state_; }
    bool rowModified() const { return pendingChanged_; }
    void edit();
    void append();
    void post();
    void cancel();
    void deleteRecord();  // the current row; while appending, drops the new row
    void emptyDataSet();

    // Hooks: onNewRecord fills a new row's defaults (they do not count as a change);
    // beforePost may change the row or throw to refuse it.
    std::function<void(DataSet&)> onNewRecord;
    std::function<void(DataSet&)> beforePost;

private:
    using Row = DataSetFile::Row;
    using Values = QVariantList;

    void requireActive() const;
    void endPending();
    int fieldOrThrow(const QString& name) const;
    int sortedPosition(const Values& row) const;
    bool lessByIndex(const Values& a, const Values& b) const;
    void sortRows();
    void placeCursor(int position);
    QVariant coerce(int field, const QVariant& value) const;
    qint64 maxId() const;

    FieldDefs fields_;
    int idField_ = -1;
    int indexFieldNo_ = -1;
    QString fileName_;
    QString indexField_;
    std::vector<Row> rows_;
    std::vector<QByteArray> blocks_;  // the encoded rows' bytes: the file as read, then what each save added
    Values buffer_;
    State state_ = State::Inactive;
    int cursor_ = 0;
    bool eof_ = true;
    bool bof_ = true;
    bool pendingChanged_ = false;
    bool changed_ = false;
    bool ownerOnly_ = false;
    qint64 nextId_ = 1;
};
