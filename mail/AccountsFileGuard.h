#pragma once

#include <QByteArray>
#include <QList>
#include <QVariant>
#include <vector>

class DataSet;

// One row of EMailCfg.cds: a value per field, in field order.
using AccountRow = QVariantList;

// The rows to write when the accounts file was changed by another writer (an account
// received from another computer) since this writer read it. `base` is the file as this
// writer read or last wrote it, `theirs` the file now, `ours` this writer's rows; rows
// are matched by account name. An account that the other writer added or changed is
// kept, unless this writer changed the same account too: then this writer's version
// stands. What this writer added, changed or deleted stands where the other writer left
// that account alone. A row taken over whose number is already used gets a free one.
QList<AccountRow> mergeAccountRows(const QList<AccountRow>& base, const QList<AccountRow>& theirs,
                                   const QList<AccountRow>& ours, int nameField, int idField);

// Writes a table over EMailCfg.cds without losing what another writer put into the file
// since this table read it: the file's contents are remembered at each read and write,
// and a file changed in between is merged (mergeAccountRows) before it is replaced.
class AccountsFileGuard {
public:
    explicit AccountsFileGuard(DataSet& table);

    // After the table was opened from its file or created empty.
    void loaded();
    // Writes the whole table (browsing, not editing). After a merge the table is read
    // again from the file and shows the same account as before.
    void write();
    // Drops a pending row, then writes under the close rule as write() does, and closes.
    void close();

private:
    void remember();
    QList<AccountRow> rowsOfTable();

    DataSet& table_;
    QByteArray baseBytes_;
    QList<AccountRow> baseRows_;
};
