#include "tables/OpenTable.h"

#include <QFileInfo>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetError.h"

bool openOrCreateTable(DataSet& table, const QString& rootPath, const QString& delimiter, const TableSpec& spec) {
    table.setFileName(rootPath + delimiter + spec.fileName);
    const QFileInfo file(table.fileName());
    // A folder (or anything else) under the table's name is no missing table: a table
    // created in its place could not be written at the end, and the run's rows would be lost.
    if (file.exists() && !file.isFile())
        throw DataSetError(QStringLiteral("Cannot read table file %1: it is not a file").arg(table.fileName()));
    const bool existed = file.isFile();
    if (existed) {
        table.open();
    } else {
        table.createDataSet();
    }
    if (existed || !spec.indexOnlyWhenFileExisted) table.setIndexFieldNames(spec.indexField);
    return existed;
}
