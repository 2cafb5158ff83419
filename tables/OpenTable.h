#pragma once

#include <QString>

class DataSet;

// How one local table is opened at start.
struct TableSpec {
    QString fileName;    // in the root folder
    QString indexField;  // the order its rows are kept in
    bool indexOnlyWhenFileExisted = false;
};

// Opens the table's file in rootPath, or creates the table empty in memory when the
// file is missing, then sets its order. Returns whether the file existed.
// A file that exists but cannot be read, or something other than a file under its
// name, throws DataSetError.
bool openOrCreateTable(DataSet& table, const QString& rootPath, const QString& delimiter, const TableSpec& spec);
