#pragma once

#include <QString>

// Throws AppError when no file can be created in folder: the tables written at the
// end of the run would be lost otherwise.
void requireWritableFolder(const QString& folder);
