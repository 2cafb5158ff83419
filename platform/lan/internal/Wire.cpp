#include "platform/lan/internal/Wire.h"

#include <QCborValue>
#include <QIODevice>
#include <QtEndian>

namespace lan::wire {

using namespace Qt::StringLiterals;

namespace {

bool isKnownType(quint8 type) {
    switch (static_cast<FrameType>(type)) {
        case FrameType::Hello:
        case FrameType::Challenge:
        case FrameType::Auth:
        case FrameType::Accept:
        case FrameType::Refuse:
        case FrameType::Begin:
        case FrameType::Chunk:
        case FrameType::End:
        case FrameType::Done:
        case FrameType::Abort:
        case FrameType::Ping:
            return true;
    }
    return false;
}

[[noreturn]] void fieldError(QLatin1StringView key, const char* problem) {
    throw ProtocolError("field \"" + key.toString().toStdString() + "\" " + problem);
}

}  // namespace

QByteArray encodeFrame(FrameType type, const QByteArray& body) {
    Q_ASSERT(body.size() <= MaxFrameBody);
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(body.size() + 1), frame.data());
    frame.append(static_cast<char>(type));
    frame.append(body);
    return frame;
}

QByteArray encodeFrame(FrameType type, const QCborMap& body) {
    return encodeFrame(type, body.toCborValue().toCbor());
}

std::optional<Frame> FrameReader::read(QIODevice& device) {
    if (m_length < 0) {
        m_header.append(device.read(4 - m_header.size()));
        if (m_header.size() < 4) return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(m_header.constData());
        if (length == 0) throw ProtocolError("zero-length frame");
        if (length > quint32(MaxFrameBody + 1)) throw ProtocolError("frame longer than the limit");
        m_length = length;
        m_body.reserve(m_length);
    }
    m_body.append(device.read(m_length - m_body.size()));
    if (m_body.size() < m_length) return std::nullopt;

    const auto type = static_cast<quint8>(m_body.front());
    if (!isKnownType(type)) throw ProtocolError("unknown frame type");
    Frame frame{static_cast<FrameType>(type), m_body.sliced(1)};
    if (frame.type == FrameType::Chunk && frame.body.isEmpty()) throw ProtocolError("empty chunk");
    m_header.clear();
    m_body.clear();
    m_length = -1;
    return frame;
}

Fields::Fields(const QByteArray& body) {
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(body, &error);
    if (error.error != QCborError::NoError) throw ProtocolError("control frame is not valid CBOR");
    if (!value.isMap()) throw ProtocolError("control frame is not a map");
    m_map = value.toMap();
}

Fields::Fields(QCborMap map) : m_map(std::move(map)) {}

QCborValue Fields::value(QLatin1StringView key) const {
    if (!m_map.contains(key)) fieldError(key, "is missing");
    return m_map.value(key);
}

QString Fields::text(QLatin1StringView key, qsizetype maxBytes) const {
    const QCborValue v = value(key);
    if (!v.isString()) fieldError(key, "is not text");
    QString text = v.toString();
    if (text.toUtf8().size() > maxBytes) fieldError(key, "is too long");
    return text;
}

QString Fields::id(QLatin1StringView key) const {
    QString id = text(key, MaxIdBytes);
    if (id.isEmpty()) fieldError(key, "is empty");
    return id;
}

QByteArray Fields::bytes(QLatin1StringView key, qsizetype size) const {
    const QCborValue v = value(key);
    if (!v.isByteArray()) fieldError(key, "is not a byte string");
    QByteArray bytes = v.toByteArray();
    if (bytes.size() != size) fieldError(key, "has the wrong length");
    return bytes;
}

qint64 Fields::integer(QLatin1StringView key, qint64 min, qint64 max) const {
    const QCborValue v = value(key);
    if (!v.isInteger()) fieldError(key, "is not an integer");
    const qint64 n = v.toInteger();
    if (n < min || n > max) fieldError(key, "is out of range");
    return n;
}

bool Fields::boolean(QLatin1StringView key) const {
    const QCborValue v = value(key);
    if (!v.isBool()) fieldError(key, "is not a boolean");
    return v.toBool();
}

QCborArray Fields::array(QLatin1StringView key, qsizetype maxCount) const {
    const QCborValue v = value(key);
    if (!v.isArray()) fieldError(key, "is not a list");
    QCborArray array = v.toArray();
    if (array.size() > maxCount) fieldError(key, "has too many entries");
    return array;
}

Fields Fields::map(QLatin1StringView key) const {
    const QCborValue v = value(key);
    if (!v.isMap()) fieldError(key, "is not a map");
    return Fields(v.toMap());
}

QCborMap encodeProfile(const LanRemoteProfile& profile) {
    return QCborMap{{u"id"_s, profile.profileId},
                    {u"text"_s, profile.text},
                    {u"group"_s, profile.group},
                    {u"type"_s, profile.type},
                    {u"version"_s, profile.version}};
}

LanRemoteProfile decodeProfile(const Fields& fields, const QString& managerId) {
    LanRemoteProfile profile;
    profile.managerId = managerId;
    profile.profileId = fields.id("id"_L1);
    profile.text = fields.text("text"_L1, MaxTextBytes);
    profile.group = fields.text("group"_L1, MaxTextBytes);
    profile.type = fields.text("type"_L1, MaxTextBytes);
    profile.version = static_cast<int>(fields.integer("version"_L1, 0, 1'000'000));
    return profile;
}

QCborArray encodeProfiles(const QList<LanRemoteProfile>& profiles) {
    QCborArray array;
    for (const LanRemoteProfile& profile : profiles) array.append(encodeProfile(profile));
    return array;
}

QList<LanRemoteProfile> decodeProfiles(const Fields& message, const QString& managerId) {
    QList<LanRemoteProfile> profiles;
    for (const QCborValue& entry : message.array("profiles"_L1, MaxProfiles)) {
        if (!entry.isMap()) throw ProtocolError("profile entry is not a map");
        profiles.append(decodeProfile(Fields(entry.toMap()), managerId));
    }
    return profiles;
}

}  // namespace lan::wire
