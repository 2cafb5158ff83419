#pragma once

#include <QStringList>

class DataSet;
class TVestrel1;

// The account transfer of the accounts table's current row, with the values it holds
// now (a row being edited gives its pending values): the marker, then fields 1 to 11
// in table order, untrimmed; a port without a value or holding -1 gives "110" (POP) or
// "25" (SMTP). Passwords go as stored, in their scrambled form.
QStringList accountTransferLines(const DataSet& accounts);

// Sends the lines as one "EMail" resource to the main window's target peer, selecting
// the first peer when none is selected; nothing happens when no peer is listed. The
// target is connected first unless it is, and always disconnected afterwards, so that
// WKConnected is false then. Throws AppError saying why when the send failed.
void sendAccountTransfer(TVestrel1& main, const QStringList& lines);
