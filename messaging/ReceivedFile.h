#pragma once

#include <QString>

// Moves a payload that the LAN layer spooled to `spooledPath` into `folder` (ending in
// "/") under `name`, which must be free there: an existing file is never replaced. The
// file gets the permissions of a new file under the user's umask, is flushed to disk,
// and the folder is synced after the rename, so a file counted as received survives a
// crash. The file is locked while it is in the folder under a hidden name, so that another
// copy sharing the folder does not take it for a crash's leftover; on another file system it
// is copied into a file locked from its creation. A lock that cannot be taken fails the move.
// Returns why it failed, empty on success; nothing is left under `name` when the move failed.
QString storeReceivedFile(const QString& spooledPath, const QString& folder, const QString& name);
