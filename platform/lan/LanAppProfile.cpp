#include "platform/lan/LanAppProfile.h"

#include <QUuid>

#include "platform/lan/LanError.h"
#include "platform/lan/internal/ManagerCore.h"
#include "platform/lan/internal/Wire.h"

using namespace Qt::StringLiterals;

namespace {

void checkLength(const QString& value, const QString& what) {
    if (value.toUtf8().size() > lan::wire::MaxTextBytes) {
        throw LanError(
            u"The profile %1 is longer than %2 bytes."_s.arg(what).arg(lan::wire::MaxTextBytes));
    }
}

}  // namespace

LanAppProfile::LanAppProfile(LanManager& manager, QObject* parent)
    : QObject(parent),
      m_manager(&manager),
      m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    core()->addProfile(*this);
}

LanAppProfile::~LanAppProfile() {
    if (lan::ManagerCore* managerCore = core()) managerCore->removeProfile(*this);
}

lan::ManagerCore* LanAppProfile::core() const {
    return m_manager ? m_manager->m_core.get() : nullptr;
}

void LanAppProfile::published() {
    if (lan::ManagerCore* managerCore = core()) managerCore->profileChanged(*this);
}

void LanAppProfile::setText(const QString& text) {
    checkLength(text, u"text"_s);
    m_text = text;
    published();
}

void LanAppProfile::setGroup(const QString& group) {
    checkLength(group, u"group"_s);
    m_group = group;
    published();
}

void LanAppProfile::setEnabled(bool enabled) {
    m_enabled = enabled;
    published();
}

bool LanAppProfile::connectTo(const LanRemoteProfile& remote) {
    lan::ManagerCore* managerCore = core();
    return managerCore && managerCore->connectProfile(*this, remote);
}

void LanAppProfile::disconnectFrom(const LanRemoteProfile& remote) {
    if (lan::ManagerCore* managerCore = core()) managerCore->disconnectProfile(*this, remote);
}

LanSendResult LanAppProfile::sendStream(const LanRemoteProfile& remote, const QString& description,
                               QIODevice& stream) {
    lan::ManagerCore* managerCore = core();
    if (!managerCore) {
        throw LanNotConnectedError(
            u"Not connected to \"%1\": the LAN manager is gone."_s.arg(remote.text));
    }
    return managerCore->send(*this, remote, description, stream);
}
