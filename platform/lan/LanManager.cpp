#include "platform/lan/LanManager.h"

#include "platform/lan/LanError.h"
#include "platform/lan/internal/ManagerCore.h"
#include "platform/lan/internal/Wire.h"

using namespace Qt::StringLiterals;

LanManager::LanManager(const LanConfig& config, QObject* parent)
    : QObject(parent), m_core(std::make_unique<lan::ManagerCore>(*this, config)) {}

LanManager::~LanManager() = default;

QString LanManager::identifier() const { return m_core->state().managerId(); }

QString LanManager::text() const { return m_core->state().text(); }

void LanManager::setText(const QString& text) {
    if (text.toUtf8().size() > lan::wire::MaxManagerTextBytes) {
        throw LanError(
            u"The manager text is longer than %1 bytes."_s.arg(lan::wire::MaxManagerTextBytes));
    }
    m_core->state().setText(text);
}

qsizetype LanManager::passwordCharacters(const QString& password) { return password.toUcs4().size(); }

void LanManager::setPassword(const QString& password) {
    if (passwordCharacters(password) > MaxPasswordCharacters) {
        throw LanError(u"The pairing code is longer than %1 characters."_s.arg(
            MaxPasswordCharacters));
    }
    // However the letters were composed, the same code reads the same on the wire.
    m_core->state().setPassword(password.normalized(QString::NormalizationForm_C));
}

void LanManager::setStorageFolder(const QString& folder) { m_core->state().setStorageFolder(folder); }

bool LanManager::isEnabled() const { return m_core->isEnabled(); }

void LanManager::setEnabled(bool enabled) { m_core->setEnabled(enabled); }

void LanManager::discoverManagers() { m_core->discover(); }

bool LanManager::pairManager(const LanRemoteManager& manager) { return m_core->pair(manager); }

void LanManager::pairManagerInBackground(const LanRemoteManager& manager) {
    m_core->pairInBackground(manager);
}

void LanManager::unpairManager(const LanRemoteManager& manager) { m_core->unpair(manager.id); }

QList<LanRemoteManager> LanManager::pairedManagers() const { return m_core->pairedManagers(); }

QList<LanRemoteProfile> LanManager::remoteProfiles() const { return m_core->remoteProfiles(); }
