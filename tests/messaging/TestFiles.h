#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

// Files that the chat-tab tests open: pictures, text, sound, and files that are not
// what their names say.

// A small picture of one colour, saved in the format the path names.
QImage writePicture(const QString& path, const QColor& colour = Qt::darkCyan,
                    const QSize& size = QSize(40, 30));
void writeBytes(const QString& path, const QByteArray& content);
// A quarter second of silence as 8 kHz mono 16-bit PCM.
void writeSilentWav(const QString& path);
