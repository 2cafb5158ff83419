#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Turning the bytes of mail headers and texts into Unicode.
namespace MailText {

// Decodes text in its declared charset. Text that is not valid in the declared charset (or
// whose charset is unknown or missing) is read as UTF-8 when it is valid UTF-8, otherwise as
// Windows-1252. ISO-8859-1 labels are read as Windows-1252, its superset in practice.
QString decode(const QByteArray& bytes, const QByteArray& charset);

// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252.
QString decodeUnlabelled(const QByteArray& bytes);

// Windows-1252; the five bytes it leaves undefined map to the control characters of Latin-1.
QString decodeWindows1252(const QByteArray& bytes);

// Decodes an unstructured header value as it stands in the message: unfolds it, decodes
// RFC 2047 encoded words (joining adjacent words of one charset first, so that a character
// split across two words comes out whole) and reads raw 8-bit text as decodeUnlabelled.
// The result is oneLine.
QString decodeHeader(const QByteArray& raw);

// A received header text as one line: each run of CRs and LFs becomes one blank and a NUL
// is dropped, so that what a sender encoded cannot break a line of the display.
QString oneLine(const QString& text);

// Splits at CRLF, LF or a lone CR; a line break at the very end ends the last line.
QStringList splitLines(const QString& text);

// True when the text holds a CR, an LF or a NUL, which would break a header line.
bool breaksHeaderLine(const QString& text);

}  // namespace MailText
