#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <optional>

#include "platform/lan/LanTypes.h"

namespace lan {

// A profile of this manager as the network thread sees it.
struct LocalProfile {
    QString id;
    QString text;
    QString group;
    bool enabled = false;
};

// What the user-interface side sets and the network thread reads: the manager's text and
// password, and its profiles. Safe to use from both threads.
class SharedState {
public:
    explicit SharedState(QString managerId);

    const QString& managerId() const { return m_managerId; }

    QString text() const;
    void setText(const QString& text);
    QString password() const;
    void setPassword(const QString& password);
    QString storageFolder() const;
    void setStorageFolder(const QString& folder);

    void putProfile(const LocalProfile& profile);  // adds or replaces by id
    void removeProfile(const QString& id);
    // The enabled profiles in the order they were made, as remote managers list them.
    QList<LanRemoteProfile> advertisedProfiles() const;
    std::optional<LanRemoteProfile> advertisedProfile(const QString& id) const;

private:
    LanRemoteProfile advertised(const LocalProfile& profile) const;

    const QString m_managerId;
    mutable QMutex m_mutex;
    QString m_text;
    QString m_password;
    QString m_storageFolder;
    QList<LocalProfile> m_profiles;
};

}  // namespace lan
