#pragma once

#include <QString>

// The folders the program works in. Both throw AppError saying what to do.

// Creates the folder when it is missing (an existing one is left as it is).
void ensureFolder(const QString& path);
// Fails when no file can be created in folder: the tables written at the end of the
// run would be lost otherwise.
void requireWritableFolder(const QString& folder);
