#pragma once

#include <QByteArrayList>

#include "tests/fakes/mail/FakeLineServer.h"

// A POP3 server script that takes any login and serves these messages (message 1 first)
// to STAT, LIST, TOP n 0 and RETR n, in whatever order they come, until QUIT. Each message is
// given with CRLF line ends and no dot-stuffing of its own.
FakeLineServer::Script servePop3(const QByteArrayList& messages);
