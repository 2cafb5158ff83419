#include "platform/mail/message/Uudecode.h"

#include <QRegularExpression>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One encoded line: a length character, then four characters for every three bytes.
std::optional<QByteArray> decodeLine(const QString& line) {
    const auto value = [](QChar c) -> int {
        const char16_t u = c.unicode();
        return (u >= 0x20 && u <= 0x60) ? (u - 0x20) & 0x3f : -1;
    };
    if (line.isEmpty()) return QByteArray();
    const int length = value(line[0]);
    if (length < 0) return std::nullopt;
    const qsizetype needed = (length * 4 + 2) / 3;  // trailing padding is often stripped
    if (line.size() - 1 < needed) return std::nullopt;
    QByteArray out;
    QList<int> values;
    for (qsizetype i = 1; i < line.size(); ++i) {
        const int v = value(line[i]);
        if (v < 0) return std::nullopt;
        values << v;
    }
    while (values.size() % 4) values << 0;
    for (qsizetype i = 0; i + 3 < values.size() && out.size() < length; i += 4) {
        const int group =
            values[i] << 18 | values[i + 1] << 12 | values[i + 2] << 6 | values[i + 3];
        out += char(group >> 16 & 0xff);
        out += char(group >> 8 & 0xff);
        out += char(group & 0xff);
    }
    out.truncate(length);
    return out;
}

// The decoded content of the block whose data starts at `first`, and the index of its "end"
// line; nothing when the block is not well formed.
std::optional<std::pair<QByteArray, qsizetype>> decodeBlock(const QStringList& lines,
                                                            qsizetype first) {
    QByteArray content;
    for (qsizetype i = first; i < lines.size(); ++i) {
        const QString line = lines[i];
        if (line.trimmed() == u"end") return std::pair{content, i};
        const auto bytes = decodeLine(line);
        if (!bytes) return std::nullopt;
        content += *bytes;
    }
    return std::nullopt;
}

}  // namespace

namespace Uudecode {

Result extract(const QStringList& lines) {
    static const QRegularExpression begin(uR"(^begin [0-7]{3,4} +(\S.*?)\s*$)"_s);
    Result result;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = begin.match(lines[i]);
        if (match.hasMatch()) {
            if (const auto block = decodeBlock(lines, i + 1)) {
                result.files << File{match.captured(1), block->first};
                i = block->second;
                continue;
            }
        }
        result.lines << lines[i];
    }
    return result;
}

}  // namespace Uudecode
