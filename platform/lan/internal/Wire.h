#pragma once

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QLatin1StringView>
#include <QString>
#include <optional>
#include <stdexcept>

#include "platform/lan/LanTypes.h"

class QIODevice;

// The framed TCP protocol between managers (docs/lan-protocol.md): limits, frame types,
// frame reading and checked access to control messages.
namespace lan::wire {

inline constexpr int ProtocolVersion = 1;
inline constexpr qsizetype MaxFrameBody = 64 * 1024;
inline constexpr qsizetype MaxDescriptionBytes = 4096;
inline constexpr qsizetype MaxManagerTextBytes = 256;
inline constexpr qsizetype MaxTextBytes = 1024;  // profile texts, groups, types, reasons
inline constexpr qsizetype MaxIdBytes = 64;
inline constexpr qsizetype MaxProfiles = 64;
inline constexpr qsizetype NonceBytes = 32;
inline constexpr qsizetype MacBytes = 32;

enum class FrameType : quint8 {
    Hello = 0x01,
    Challenge = 0x02,
    Auth = 0x03,
    Accept = 0x04,
    Refuse = 0x05,
    Begin = 0x10,
    Chunk = 0x11,
    End = 0x12,
    Done = 0x13,
    Abort = 0x14,
    Ping = 0x20,
};

struct Frame {
    FrameType type;
    QByteArray body;
};

// A peer broke the protocol; the connection is closed. The message is plain ASCII.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QByteArray encodeFrame(FrameType type, const QByteArray& body = {});
QByteArray encodeFrame(FrameType type, const QCborMap& body);

// Reads frames from a device, taking only the bytes the current frame still needs, so no more
// than one frame is ever buffered.
class FrameReader {
public:
    // The next complete frame, or nothing while bytes are missing. Throws ProtocolError for a
    // zero or over-long length, an unknown type or an empty chunk.
    std::optional<Frame> read(QIODevice& device);

private:
    QByteArray m_header;
    qsizetype m_length = -1;
    QByteArray m_body;
};

// Checked reading of a control frame's CBOR map. Every getter throws ProtocolError naming the
// field when it is missing, of the wrong type or out of bounds.
class Fields {
public:
    explicit Fields(const QByteArray& body);
    explicit Fields(QCborMap map);

    QString text(QLatin1StringView key, qsizetype maxBytes) const;
    QString id(QLatin1StringView key) const;  // non-empty, at most MaxIdBytes
    QByteArray bytes(QLatin1StringView key, qsizetype size) const;
    qint64 integer(QLatin1StringView key, qint64 min, qint64 max) const;
    bool boolean(QLatin1StringView key) const;
    QCborArray array(QLatin1StringView key, qsizetype maxCount) const;
    Fields map(QLatin1StringView key) const;

private:
    QCborValue value(QLatin1StringView key) const;
    QCborMap m_map;
};

// A profile as it travels: id, text, group, type and version.
QCborMap encodeProfile(const LanRemoteProfile& profile);
LanRemoteProfile decodeProfile(const Fields& fields, const QString& managerId);
QCborArray encodeProfiles(const QList<LanRemoteProfile>& profiles);
QList<LanRemoteProfile> decodeProfiles(const Fields& message, const QString& managerId);

}  // namespace lan::wire
