#include "platform/lan/internal/Datagram.h"

#include <QCborMap>
#include <QCborValue>

#include "platform/lan/internal/Wire.h"

namespace lan::datagram {

using namespace Qt::StringLiterals;

namespace {

const QByteArray Mark = QByteArrayLiteral("LTD1");

QString kindName(Kind kind) {
    switch (kind) {
        case Kind::Query:
            return u"query"_s;
        case Kind::Announce:
            return u"announce"_s;
        case Kind::Bye:
            return u"bye"_s;
    }
    return {};
}

std::optional<Kind> kindFromName(const QString& name) {
    for (Kind kind : {Kind::Query, Kind::Announce, Kind::Bye}) {
        if (kindName(kind) == name) return kind;
    }
    return std::nullopt;
}

}  // namespace

QByteArray encode(const Datagram& datagram) {
    const QCborMap map{{u"kind"_s, kindName(datagram.kind)},
                       {u"id"_s, datagram.managerId},
                       {u"text"_s, datagram.text},
                       {u"port"_s, datagram.port}};
    return Mark + map.toCborValue().toCbor();
}

std::optional<Datagram> decode(const QByteArray& bytes) {
    if (bytes.size() > MaxSize || !bytes.startsWith(Mark)) return std::nullopt;
    try {
        const wire::Fields fields(bytes.sliced(Mark.size()));
        const std::optional<Kind> kind = kindFromName(fields.text("kind"_L1, 16));
        if (!kind) return std::nullopt;
        Datagram datagram;
        datagram.kind = *kind;
        datagram.managerId = fields.id("id"_L1);
        datagram.text = fields.text("text"_L1, wire::MaxManagerTextBytes);
        datagram.port = static_cast<quint16>(fields.integer("port"_L1, 1, 65535));
        return datagram;
    } catch (const wire::ProtocolError&) {
        return std::nullopt;
    }
}

}  // namespace lan::datagram
