#include "tests/fakes/mail/FakePop3.h"

#include "platform/mail/protocol/DotStuffing.h"

FakeLineServer::Script servePop3(const QByteArrayList& messages) {
    return [messages](FakeSession& s) {
        s.send("+OK ready\r\n");
        for (QByteArray line = s.readLine(); !line.toUpper().startsWith("QUIT"); line = s.readLine()) {
            const QByteArrayList words = line.split(' ');
            const QByteArray command = words.value(0).toUpper();
            const int n = words.value(1).toInt();
            if (command == "STAT") {
                s.send("+OK " + QByteArray::number(messages.size()) + " 0\r\n");
            } else if (command == "LIST" && words.size() == 1) {
                QByteArray list = "+OK\r\n";
                for (int i = 0; i < messages.size(); ++i) {
                    list += QByteArray::number(i + 1) + ' ' + QByteArray::number(messages[i].size()) + "\r\n";
                }
                s.send(list + ".\r\n");
            } else if (command == "LIST" && n >= 1 && n <= messages.size()) {
                s.send("+OK " + QByteArray::number(n) + ' ' + QByteArray::number(messages[n - 1].size()) + "\r\n");
            } else if ((command == "TOP" || command == "RETR") && n >= 1 && n <= messages.size()) {
                QByteArray message = messages[n - 1];
                if (command == "TOP") message = message.left(message.indexOf("\r\n\r\n") + 4);
                DotStuffer stuffer;
                s.send("+OK\r\n" + stuffer.feed(message) + stuffer.finish());
            } else if (command == "CAPA" || command == "TOP" || command == "RETR") {
                s.send("-ERR no\r\n");
            } else {
                s.send("+OK\r\n");
            }
        }
        s.send("+OK bye\r\n");
    };
}
