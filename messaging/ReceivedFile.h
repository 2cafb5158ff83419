#pragma once

#include <QString>

// Moves a payload that the LAN layer spooled to `spooledPath` into `folder` (ending in
// "/") under `name`, which must be free there: an existing file is never replaced. The
// file gets the permissions of a new file under the user's umask, is flushed to disk,
// and the folder is synced after the rename, so a file counted as received survives a
// crash. Returns why it failed, empty on success; nothing is left under `name` when the
// move failed.
QString storeReceivedFile(const QString& spooledPath, const QString& folder, const QString& name);
