#pragma once

#include "platform/dataset/DataSet.h"

// The table the dataset tests work on.
inline FieldDefs people() {
    return {{QStringLiteral("ID"), FieldType::AutoInc, 0},
            {QStringLiteral("Name"), FieldType::String, 10},
            {QStringLiteral("Active"), FieldType::Boolean, 0},
            {QStringLiteral("Born"), FieldType::DateTime, 0},
            {QStringLiteral("Size"), FieldType::LargeInt, 0}};
}

inline void addPerson(DataSet& t, const QString& name) {
    t.append();
    t.setValue(QStringLiteral("Name"), name);
    t.post();
}

// Fills an empty table with `count` numbered people of about 70 bytes each.
inline void addPeople(DataSet& t, int count) {
    for (int i = 0; i < count; ++i) {
        t.append();
        t.setValue(QStringLiteral("Name"), QStringLiteral("person %1 with a name of some length").arg(i));
        t.setValue(QStringLiteral("Active"), i % 2 == 0);
        t.setValue(QStringLiteral("Size"), qint64(i) * 1000003);
        t.post();
    }
}
