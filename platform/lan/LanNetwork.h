#pragma once

#include <QHostAddress>
#include <QList>

// The IPv4 broadcast address of every interface that is up; for loopback 127.255.255.255.
QList<QHostAddress> lanBroadcastAddresses();

// True when loopback is the only interface that is up, so discovery cannot leave this machine.
bool onlyLoopbackIsUp();
