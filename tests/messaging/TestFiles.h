#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/dataset/DataSet.h"

class QListWidget;

// Helpers of the chat-tab tests: the files they open (pictures, text, sound, and
// files that are not what their names say) and what lists and tables hold.

// A small picture of one colour, saved in the format the path names.
QImage writePicture(const QString& path, const QColor& colour = Qt::darkCyan,
                    const QSize& size = QSize(40, 30));
void writeBytes(const QString& path, const QByteArray& content);
// A quarter second of silence as 8 kHz mono 16-bit PCM.
void writeSilentWav(const QString& path);

// The text of every row of a list.
QStringList lines(const QListWidget* list);
// The ID of every row of a table, in its order (the cursor ends past the last row).
QList<qint64> ids(DataSet& table);
// The same for a table file as written on disk.
QList<qint64> idsInFile(const QString& path, const FieldDefs& fields);
