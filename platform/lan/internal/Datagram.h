#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Discovery datagrams (docs/lan-protocol.md, "Discovery"): a 4-byte mark and a CBOR map.
namespace lan::datagram {

inline constexpr qsizetype MaxSize = 1024;

enum class Kind { Query, Announce, Bye };

struct Datagram {
    Kind kind = Kind::Announce;
    QString managerId;
    QString text;      // the manager text
    quint16 port = 0;  // the manager's TCP port
};

QByteArray encode(const Datagram& datagram);

// Nothing for anything that is not a well-formed datagram within the limits.
std::optional<Datagram> decode(const QByteArray& bytes);

}  // namespace lan::datagram
