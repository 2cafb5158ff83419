#include "app/TextRules.h"

#include <QLocale>

int InStrRev(const QString& s, QChar c) {
    const qsizetype i = s.lastIndexOf(c);
    return i < 0 ? -1 : static_cast<int>(i + 1);
}

QString trimBlanks(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s[begin].unicode() <= 0x20) ++begin;
    while (end > begin && s[end - 1].unicode() <= 0x20) --end;
    return s.mid(begin, end - begin);
}

QString recordLine(const QStringList& values, qint64 id) {
    return (QStringList(values) << QString::number(id)).join(QStringLiteral(" - "));
}

std::optional<qint64> recordLineId(const QString& line) {
    const int dash = InStrRev(line, u'-');
    if (dash < 0) return std::nullopt;
    QString number = line.mid(dash);
    qsizetype lead = 0;
    while (lead < number.size() && number[lead].unicode() <= 0x20) ++lead;
    number = number.mid(lead);
    bool ok = false;
    const qint64 id = number.toLongLong(&ok, 10);
    if (!ok || number.isEmpty() || !(number[0].isDigit() || number[0] == u'+')) return std::nullopt;
    return id;
}

QString dateTimeText(const QDateTime& when) {
    const QLocale locale;
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The long format ends in a time-zone name on many locales; the seconds are what we want.
    timeFormat.remove(QLatin1Char('t')).remove(QStringLiteral("  "));
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), timeFormat.trimmed());
}
