#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <span>
#include <vector>

#include "platform/dataset/FieldDef.h"

// The table file format: a versioned CBOR document holding the field definitions,
// the next automatic number and the rows. Written atomically.
//
// A save writes the whole file, but a row that has not changed since the file was
// last read or written is copied as the bytes it already has there, not encoded
// again: saving a long table after adding one row costs little more than writing
// its bytes.
namespace DataSetFile {

struct Row {
    QVariantList values;    // in the order of the field definitions
    QByteArrayView stored;  // the row's encoded bytes, kept since it was read or last saved; empty once changed
};

struct Contents {
    FieldDefs fields;
    qint64 nextId = 1;
    std::vector<Row> rows;
    QByteArray image;  // the file as read: the rows' stored bytes point into it
};

// Reads a table file. Throws DataSetError naming the file and what is wrong.
Contents read(const QString& path);

// Encodes the rows that have no stored bytes into a new block and points their
// stored bytes into it. Returns the block, which must be kept while those rows are.
QByteArray encodeChangedRows(const FieldDefs& fields, std::span<Row> rows);

// Writes the whole table, each row as its stored bytes (every row must have them:
// see encodeChangedRows), through a temporary file that replaces the old one only
// once it is complete on disk. On failure the old file is untouched and
// DataSetError names the file and the cause.
// ownerOnly: the file is readable and writable by its owner only.
void write(const QString& path, const FieldDefs& fields, qint64 nextId, std::span<const Row> rows,
           bool ownerOnly = false);

}  // namespace DataSetFile
