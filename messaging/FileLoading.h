#pragma once

#include <QImage>
#include <QString>

// Reading and writing the files that the lists open, with errors a user can act on
// (AppError, naming the file and the reason).

// The picture at path, decoded by its content with Qt's image formats.
QImage loadPicture(const QString& path);

// Writes the picture in the format its path's extension names.
void savePicture(const QImage& picture, const QString& path);

// The text of a plain text file of at most maxBytes.
QString loadTextFile(const QString& path, qint64 maxBytes);
