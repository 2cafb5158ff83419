#pragma once

#include <QString>
#include <memory>

#include "platform/lan/LanTypes.h"

class QFile;
class QIODevice;

// A resource received whole: the sender's description and the payload, spooled to a file. Made
// by the layer for one resourceReceived call; the file is removed when the resource is gone
// (move or copy it during the call to keep it).
class LanResource {
public:
    LanResource(const LanRemoteProfile& sender, const QString& description,
                const QString& filePath);
    ~LanResource();
    LanResource(const LanResource&) = delete;
    LanResource& operator=(const LanResource&) = delete;

    // The sending profile (its manager's id, its id, text, group, type and version).
    const LanRemoteProfile& sender() const { return m_sender; }
    const QString& description() const { return m_description; }
    QString filePath() const;
    qint64 size() const;
    // The payload opened for reading, positioned at its start.
    QIODevice& stream() const;

    // Tells the sender the program did not keep it, and why (a short text such as "blocked").
    // A resource that is not refused during its resourceReceived call counts as kept.
    void refuse(const QString& reason) const { m_refusal = reason; }
    const QString& refusal() const { return m_refusal; }

private:
    LanRemoteProfile m_sender;
    QString m_description;
    std::unique_ptr<QFile> m_file;
    mutable QString m_refusal;  // set by the handler through the const event argument
};
