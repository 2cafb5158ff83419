#include "messaging/AccountImport.h"

#include "app/TextRules.h"
#include "messaging/ResourceFormat.h"
#include "platform/dataset/DataSet.h"

// Line n of a transfer holds field n of the accounts table (line 0 is the marker).

namespace {

using namespace Qt::StringLiterals;

constexpr QLatin1StringView kAccountName = "AccountName"_L1;

// The fields of one server: its host, port, user name and password.
struct ServerFields {
    QLatin1StringView host, port, user, password;
};
constexpr ServerFields kPop{"POPServer"_L1, "POPPort"_L1, "POPAccount"_L1, "POPPassword"_L1};
constexpr ServerFields kSmtp{"SMTPServer"_L1, "SMTPPort"_L1, "SMTPAccount"_L1, "SMTPPassword"_L1};

// The transfer line that holds a field: the field's number in the table.
const QString& lineOf(const DataSet& accounts, const QStringList& lines, QLatin1StringView field) {
    const int line = accounts.fieldIndex(field);
    Q_ASSERT(line > 0 && line < ResourceFormat::AccountTransferLines);
    return lines[line];
}

// Whether the transfer moves the row's server elsewhere: another host (names compared
// without regard to case) or another port. An empty line keeps what is stored.
bool movesServer(const DataSet& row, const QStringList& lines, const ServerFields& server) {
    const QString host = trimBlanks(lineOf(row, lines, server.host));
    const QString port = trimBlanks(lineOf(row, lines, server.port));
    return (!host.isEmpty() && host.compare(trimBlanks(row.asString(server.host)), Qt::CaseInsensitive) != 0) ||
           (!port.isEmpty() && port.toInt() != row.asInteger(server.port));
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

    const QString key = trimBlanks(lineOf(accounts, lines, kAccountName));
    if (accounts.locate(kAccountName, key)) {
        // Stored logins never go to a server they were not stored for: a transfer that
        // moves a server brings its own or leaves that server without any.
        QList<QLatin1StringView> dropped;
        for (const ServerFields& server : {kPop, kSmtp}) {
            if (movesServer(accounts, lines, server)) dropped << server.user << server.password;
        }
        accounts.edit();
        for (QLatin1StringView field : dropped) accounts.setValue(field, QString());
    } else {
        accounts.append();
    }
    accounts.setValue(kAccountName, key);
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
