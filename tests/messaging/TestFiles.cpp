/*
 * Writes the files the chat-tab tests open, and reads back what list widgets and tables hold.
 * Every writer throws std::runtime_error when its file cannot be written, so a broken setup stops
 * the test at once instead of failing later on a missing file.
 */
#include "tests/messaging/TestFiles.h"

#include <QDataStream>
#include <QFile>
#include <QListWidget>
#include <stdexcept>

QImage writePicture(const QString& path, const QColor& colour, const QSize& size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    if (!picture.save(path)) throw std::runtime_error("cannot write the test picture");
    return picture;
}

void writeBytes(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write the test file");
}

void writeSilentWav(const QString& path) {
    const quint32 rate = 8000;
    // 8000 samples a second divided by 4 gives 2000 samples, at 2 bytes each, so 4000 bytes of
    // zeros make the quarter second.
    const quint32 dataBytes = rate / 4 * 2;
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    // The fmt chunk is 16 bytes long and declares PCM format 1 and one channel. Byte rate is
    // rate*2 and block align is 2 bytes, for 16-bit samples.
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    wav.append(QByteArray(int(dataBytes), '\0'));
    writeBytes(path, wav);
}

QStringList lines(const QListWidget* list) {
    QStringList result;
    for (int i = 0; i < list->count(); ++i) result << list->item(i)->text();
    return result;
}

QList<qint64> ids(DataSet& table) {
    QList<qint64> result;
    for (table.first(); !table.eof(); table.next()) result << table.asLargeInt("ID");
    return result;
}

QList<qint64> idsInFile(const QString& path, const FieldDefs& fields) {
    DataSet table(fields);
    table.setFileName(path);
    table.open();
    return ids(table);
}
