#include "messaging/AccountImport.h"

#include "app/TextRules.h"
#include "messaging/ResourceFormat.h"
#include "platform/dataset/DataSet.h"

// Line n of a transfer holds field n of the accounts table (line 0 is the marker).

namespace {

// The lines of one server: its host, port, user name and password.
struct ServerLines {
    int host, port, user, password;
};
constexpr ServerLines kPop{2, 3, 4, 5};
constexpr ServerLines kSmtp{7, 8, 10, 11};

// Whether the transfer moves the row's server elsewhere: another host (names compared
// without regard to case) or another port. An empty line keeps what is stored.
bool movesServer(const DataSet& row, const QStringList& lines, const ServerLines& server) {
    const QString host = trimBlanks(lines[server.host]);
    const QString port = trimBlanks(lines[server.port]);
    return (!host.isEmpty() && host.compare(trimBlanks(row.value(server.host).toString()), Qt::CaseInsensitive) != 0) ||
           (!port.isEmpty() && port.toInt() != row.value(server.port).toInt());
}

}  // namespace

QString importAccountTransfer(DataSet& accounts, const QStringList& lines) {
    if (lines.size() < ResourceFormat::AccountTransferLines) {
        return QStringLiteral("EMail Account transfer refused: it holds %1 of the %2 lines")
            .arg(lines.size())
            .arg(ResourceFormat::AccountTransferLines);
    }
    const FieldDefs& fields = accounts.fields();
    for (int line = 2; line < ResourceFormat::AccountTransferLines; ++line) {
        const QString value = trimBlanks(lines[line]);
        bool ok = true;
        if (fields[line].type == FieldType::Integer && !value.isEmpty()) value.toInt(&ok, 10);
        if (!ok) return QStringLiteral("EMail Account transfer refused: the port \"%1\" is not a number").arg(value);
    }

    const QString key = trimBlanks(lines[1]);
    if (accounts.locate(fields[1].name, key)) {
        // Stored logins never go to a server they were not stored for: a transfer that
        // moves a server brings its own or leaves that server without any.
        QList<int> dropped;
        for (const ServerLines& server : {kPop, kSmtp}) {
            if (movesServer(accounts, lines, server)) dropped << server.user << server.password;
        }
        accounts.edit();
        for (int field : dropped) accounts.setValue(field, QString());
    } else {
        accounts.append();
    }
    accounts.setValue(1, key);
    for (int line = 2; line < ResourceFormat::AccountTransferLines; ++line) {
        const QString value = trimBlanks(lines[line]);
        if (value.isEmpty()) continue;
        accounts.setValue(line, fields[line].type == FieldType::Integer ? QVariant(value.toInt()) : QVariant(lines[line]));
    }
    accounts.post();
    accounts.saveToFile();
    accounts.close();
    return QStringLiteral("EMail Account - ") + key + QStringLiteral(" Added to Vestrel");
}
