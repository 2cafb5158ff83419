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
        case FrameType::Share:
        case FrameType::Answer:
        case FrameType::Refuse:
        case FrameType::Confirm:
        case FrameType::Open:
        case FrameType::Welcome:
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

Frame decodeFrame(const char* data, qsizetype size) {
    if (size < 1 || !isKnownType(static_cast<quint8>(data[0]))) {
        throw ProtocolError("unknown frame type");
    }
    const auto type = static_cast<quint8>(data[0]);
    Frame frame{static_cast<FrameType>(type), QByteArray::fromRawData(data + 1, size - 1)};
    if (frame.type == FrameType::Chunk && frame.body.isEmpty()) throw ProtocolError("empty chunk");
    return frame;
}

qsizetype checkedLength(const char* header, bool sealed) {
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length <= quint32(sealed ? TagBytes : 0)) throw ProtocolError("frame without content");
    if (length > quint32(sealed ? MaxSealedFrame : MaxPlainFrame)) {
        throw ProtocolError("frame longer than the limit");
    }
    return qsizetype(length);
}

std::optional<QByteArray> FrameReader::readContent(QIODevice& device) {
    if (m_length < 0) {
        if (m_header.size() == 4) m_header.clear();  // the previous frame's
        m_header.append(device.read(4 - m_header.size()));
        if (m_header.size() < 4) return std::nullopt;
        m_length = checkedLength(m_header.constData(), m_sealed);
        m_body.reserve(m_length);
    }
    m_body.append(device.read(m_length - m_body.size()));
    if (m_body.size() < m_length) return std::nullopt;
    m_length = -1;
    return std::exchange(m_body, {});
}

std::optional<Frame> FrameReader::read(QIODevice& device) {
    const std::optional<QByteArray> content = readContent(device);
    if (!content) return std::nullopt;
    const Frame frame = decodeFrame(content->constData(), content->size());
    return Frame{frame.type, QByteArray(frame.body.constData(), frame.body.size())};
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
