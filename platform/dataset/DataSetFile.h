#pragma once

#include <QString>
#include <QVariant>
#include <vector>

#include "platform/dataset/FieldDef.h"

// The table file format: a versioned CBOR document holding the field definitions,
// the next automatic number and the rows. Written atomically.
namespace DataSetFile {

struct Contents {
    FieldDefs fields;
    qint64 nextId = 1;
    std::vector<QVariantList> rows;  // values in the order of `fields`
};

// Reads a table file. Throws DataSetError naming the file and what is wrong.
Contents read(const QString& path);

// Writes the whole table through a temporary file that replaces the old one only
// once it is complete on disk. Throws DataSetError on failure.
// ownerOnly: the file is readable and writable by its owner only.
void write(const QString& path, const Contents& contents, bool ownerOnly = false);

}  // namespace DataSetFile
