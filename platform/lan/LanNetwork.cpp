#include "platform/lan/LanNetwork.h"

#include <QNetworkInterface>

QList<QHostAddress> lanBroadcastAddresses() {
    QList<QHostAddress> addresses;
    const auto add = [&](const QHostAddress& address) {
        if (!address.isNull() && !addresses.contains(address)) addresses.append(address);
    };
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)) continue;
        if (flags.testFlag(QNetworkInterface::IsLoopBack)) {
            add(QHostAddress(QStringLiteral("127.255.255.255")));
            continue;
        }
        if (!flags.testFlag(QNetworkInterface::CanBroadcast)) continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) add(entry.broadcast());
        }
    }
    return addresses;
}

bool onlyLoopbackIsUp() {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) &&
            !flags.testFlag(QNetworkInterface::IsLoopBack)) {
            return false;
        }
    }
    return true;
}
