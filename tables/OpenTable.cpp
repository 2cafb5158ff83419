#include "tables/OpenTable.h"

#include "platform/dataset/DataSet.h"

bool openOrCreateTable(DataSet& table, const QString& rootPath, const QString& delimiter, const TableSpec& spec) {
    table.setFileName(rootPath + delimiter + spec.fileName);
    const bool existed = table.fileExists();
    if (existed) {
        table.open();
    } else {
        table.createDataSet();
    }
    if (existed || !spec.indexOnlyWhenFileExisted) table.setIndexFieldNames(spec.indexField);
    return existed;
}
