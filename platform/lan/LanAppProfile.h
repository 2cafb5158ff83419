#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "platform/lan/LanManager.h"
#include "platform/lan/LanTypes.h"

class LanResource;
class QIODevice;

// A program's profile on a manager: its text and group are what paired managers list. It
// connects to remote profiles of the same group and sends them resources (a description and a
// stream of bytes), and receives the resources other profiles send to it. Must not outlive its
// manager's use; operations are synchronous like the manager's.
class LanAppProfile : public QObject {
    Q_OBJECT
public:
    inline static const QString Type = QStringLiteral("application");
    static constexpr int Version = 1;

    explicit LanAppProfile(LanManager& manager, QObject* parent = nullptr);
    ~LanAppProfile() override;  // closes its connections

    QString identifier() const { return m_id; }
    QString text() const { return m_text; }
    // At most 1024 bytes in UTF-8; throws LanError otherwise. Like the group, it reaches remote
    // managers when they pair.
    void setText(const QString& text);
    QString group() const { return m_group; }
    void setGroup(const QString& group);
    bool isEnabled() const { return m_enabled; }
    // Only an enabled profile is listed, connects and receives.
    void setEnabled(bool enabled);

    // Opens a connection to a remote profile of a paired manager; true when it is open (also
    // when it already was).
    bool connectTo(const LanRemoteProfile& remote);
    // Closes that connection; nothing happens when there is none.
    void disconnectFrom(const LanRemoteProfile& remote);
    // Sends the whole stream, from its first byte when it can seek, with the description (at
    // most 4096 bytes in UTF-8). Kept only when the receiving program confirmed it kept it;
    // otherwise the reason: its refusal, or why it was not delivered. Throws LanNotConnectedError
    // when the remote profile is not connected, LanError when the stream cannot be read.
    LanSendResult sendStream(const LanRemoteProfile& remote, const QString& description, QIODevice& stream);

signals:
    // A resource arrived whole. Its stream is valid during the call only: the file behind it is
    // removed afterwards. The sender learns the outcome when the call returns: kept, unless the
    // handler called refuse. Connect directly.
    void resourceReceived(const LanResource& resource);
    // A resource from sender was refused before any of it was written (reason: "not enough
    // free space"); the sender was told.
    void resourceRefused(const LanRemoteProfile& sender, const QString& description,
                         const QString& reason);

private:
    lan::ManagerCore* core() const;
    void published();

    QPointer<LanManager> m_manager;
    const QString m_id;
    QString m_text;
    QString m_group;
    bool m_enabled = false;
};
