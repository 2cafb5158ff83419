#pragma once

#include <zip.h>

#include <QString>

// Small helpers over libzip shared by the reader and the writer.
namespace LibZip {

// libzip's explanation of an error code from zip_open().
QString errorText(int code);

// libzip's explanation of the last error on an open archive.
QString errorText(zip_t* archive);

}  // namespace LibZip
