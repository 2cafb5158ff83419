#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <functional>

#include "platform/cloud/CloudConfig.h"

class FakeCloudServer;
class QSslConfiguration;

// What the cloud benchmarks share: a fake service in a process of its own, reached over TLS with
// a throw-away authority, and the client configured from the line the fake prints.

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& data);

// Issues a server identity for localhost into `folder` (server.crt, server.key) and makes every
// client of this process trust its authority, and nothing else.
void issueServerIdentity(const QString& folder);
// The TLS configuration for a server with the identity in `folder`.
QSslConfiguration servedTls(const QString& folder);

// The fake's addresses, keys and a granted token, as the client reads them back.
QJsonObject serviceHello(FakeCloudServer& fake);
void printJsonLine(const QJsonObject& object);
// Calls `answer` for each line on standard input and ends the event loop when the input closes;
// returns what the event loop returned.
int answerEachInputLine(const std::function<void()>& answer);

// A client configuration for `service` from a fake's hello, its token file written in `folder`.
CloudConfig clientConfigFrom(const QJsonObject& hello, CloudService service, const QString& folder);
