#include "mail/AccountSend.h"

#include <QBuffer>
#include <QComboBox>

#include "app/AppError.h"
#include "app/VestrelM.h"
#include "messaging/Peers.h"
#include "messaging/ResourceFormat.h"
#include "platform/dataset/DataSet.h"
#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanError.h"

namespace {

// Disconnects the target when the send is over, whichever way it ends.
class DisconnectAfter {
public:
    DisconnectAfter(TVestrel1& main, const LanRemoteProfile& target) : main_(main), target_(target) {}
    ~DisconnectAfter() {
        main_.peers->TetheringAppProfile1->disconnectFrom(target_);
        main_.WKConnected = false;
    }
    DisconnectAfter(const DisconnectAfter&) = delete;
    DisconnectAfter& operator=(const DisconnectAfter&) = delete;

private:
    TVestrel1& main_;
    const LanRemoteProfile& target_;
};

}  // namespace

QStringList accountTransferLines(const DataSet& accounts) {
    QStringList lines{ResourceFormat::accountTransferMarker()};
    // Line n holds field n of the table.
    for (int field = 1; field < ResourceFormat::AccountTransferLines; ++field) {
        const QVariant value = accounts.value(field);
        if (accounts.fields()[field].type != FieldType::Integer) {
            lines << value.toString();
        } else if (value.isNull() || value.toInt() == -1) {
            lines << (accounts.fields()[field].name == QStringLiteral("POPPort") ? QStringLiteral("110")
                                                                                 : QStringLiteral("25"));
        } else {
            lines << QString::number(value.toInt());
        }
    }
    return lines;
}

void sendAccountTransfer(TVestrel1& main, const QStringList& lines) {
    QComboBox* users = main.peers->CMBUSERS;
    if (users->count() == 0) return;
    if (users->currentIndex() < 0) users->setCurrentIndex(0);
    const std::optional<LanRemoteProfile> target = main.peers->target();
    if (!target) return;
    LanAppProfile& profile = *main.peers->TetheringAppProfile1;

    QString failure;
    {
        const DisconnectAfter disconnect(main, *target);
        if (!main.WKConnected) profile.connectTo(*target);
        QByteArray payload = ResourceFormat::encodeLines(lines);
        QBuffer stream(&payload);
        stream.open(QIODevice::ReadOnly);
        try {
            if (!profile.sendStream(*target, QStringLiteral("EMail"), stream)) {
                failure = QStringLiteral("the connection broke or the other computer could not store it.");
            }
        } catch (const LanNotConnectedError&) {
            failure = QStringLiteral("it is not connected. It may have been closed; press Start to look for it again.");
        } catch (const LanError& e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    if (!failure.isEmpty()) {
        throw AppError(QStringLiteral("The mail account could not be sent to %1: %2").arg(main.REMOTE_USER, failure));
    }
}
