#include "platform/lan/internal/SharedState.h"

#include <QMutexLocker>

#include "platform/lan/LanAppProfile.h"

namespace lan {

SharedState::SharedState(QString managerId) : m_managerId(std::move(managerId)) {}

QString SharedState::text() const {
    QMutexLocker lock(&m_mutex);
    return m_text;
}

void SharedState::setText(const QString& text) {
    QMutexLocker lock(&m_mutex);
    m_text = text;
}

QString SharedState::password() const {
    QMutexLocker lock(&m_mutex);
    return m_password;
}

void SharedState::setPassword(const QString& password) {
    QMutexLocker lock(&m_mutex);
    m_password = password;
}

QString SharedState::storageFolder() const {
    QMutexLocker lock(&m_mutex);
    return m_storageFolder;
}

void SharedState::setStorageFolder(const QString& folder) {
    QMutexLocker lock(&m_mutex);
    m_storageFolder = folder;
}

void SharedState::putProfile(const LocalProfile& profile) {
    QMutexLocker lock(&m_mutex);
    for (LocalProfile& existing : m_profiles) {
        if (existing.id == profile.id) {
            existing = profile;
            return;
        }
    }
    m_profiles.append(profile);
}

void SharedState::removeProfile(const QString& id) {
    QMutexLocker lock(&m_mutex);
    m_profiles.removeIf([&](const LocalProfile& profile) { return profile.id == id; });
}

QList<LanRemoteProfile> SharedState::advertisedProfiles() const {
    QMutexLocker lock(&m_mutex);
    QList<LanRemoteProfile> result;
    for (const LocalProfile& profile : m_profiles) {
        if (profile.enabled) result.append(advertised(profile));
    }
    return result;
}

std::optional<LanRemoteProfile> SharedState::advertisedProfile(const QString& id) const {
    QMutexLocker lock(&m_mutex);
    for (const LocalProfile& profile : m_profiles) {
        if (profile.id == id && profile.enabled) return advertised(profile);
    }
    return std::nullopt;
}

LanRemoteProfile SharedState::advertised(const LocalProfile& profile) const {
    return {m_managerId,   profile.id,          profile.text,
            profile.group, LanAppProfile::Type, LanAppProfile::Version};
}

}  // namespace lan
