#pragma once

#include <QString>
#include <QStringList>

class DataSet;

// Imports an account transfer into the accounts table: the account named on line 1
// is updated when it exists and added otherwise; every non-empty line overwrites its
// field. A transfer that gives an existing account another POP or SMTP host or port
// drops that server's stored user name and password unless it carries its own. The
// whole table is then written and closed. A transfer with fewer than the
// twelve lines, or a port line that is not a whole number, is refused and changes
// nothing. Returns the status-bar text to show.
QString importAccountTransfer(DataSet& accounts, const QStringList& lines);
