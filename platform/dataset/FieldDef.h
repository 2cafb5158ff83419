#pragma once

#include <QList>
#include <QString>

// The kinds of value a table field holds. Text sizes are kept as metadata only:
// values are stored whole.
enum class FieldType { AutoInc, String, Integer, LargeInt, Boolean, DateTime };

struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0;  // maximum length of a String field; 0 for the other kinds

    bool operator==(const FieldDef&) const = default;
};

using FieldDefs = QList<FieldDef>;

QString fieldTypeName(FieldType type);
bool fieldTypeFromName(const QString& name, FieldType* type);
