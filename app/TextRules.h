#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// Small text rules shared by every window.

// 1-based position of the last occurrence of c in s (exact, case-sensitive), or -1.
int InStrRev(const QString& s, QChar c);

// s without leading and trailing blanks and control characters (every character up
// to U+0020).
QString trimBlanks(const QString& s);

// A record line: the values joined by " - ", the row number last.
QString recordLine(const QStringList& values, qint64 id);

// The row number of a record line: the text after its last "-" read as a decimal
// integer (leading blanks allowed). Empty when that text is not a number.
std::optional<qint64> recordLineId(const QString& line);

// The date-time text shown in lists, status texts and the clock: the locale's short
// date and its time with seconds.
QString dateTimeText(const QDateTime& when);
