#include "messaging/AccountImport.h"

#include <array>

#include "app/TextRules.h"
#include "messaging/ResourceFormat.h"
#include "platform/dataset/DataSet.h"

namespace {

// The fields of lines 2 to 11 of a transfer, in order.
const std::array<const char16_t*, 10> kFields = {u"POPServer",  u"POPPort",    u"POPAccount", u"POPPassword",
                                                 u"EMailAddress", u"SMTPServer", u"SMTPPort",   u"SMTPType",
                                                 u"SMTPAccount",  u"SMTPPassword"};
constexpr int kPopPortLine = 3;
constexpr int kSmtpPortLine = 8;

bool isPortLine(int line) { return line == kPopPortLine || line == kSmtpPortLine; }

}  // namespace

QString importAccountTransfer(DataSet& accounts, const QStringList& lines) {
    if (lines.size() < ResourceFormat::AccountTransferLines) {
        return QStringLiteral("EMail Account transfer refused: it holds %1 of the %2 lines")
            .arg(lines.size())
            .arg(ResourceFormat::AccountTransferLines);
    }
    for (int line : {kPopPortLine, kSmtpPortLine}) {
        const QString port = trimBlanks(lines[line]);
        bool ok = port.isEmpty();
        if (!ok) port.toInt(&ok, 10);
        if (!ok) return QStringLiteral("EMail Account transfer refused: the port \"%1\" is not a number").arg(port);
    }

    const QString key = trimBlanks(lines[1]);
    if (accounts.locate(QStringLiteral("AccountName"), key)) {
        accounts.edit();
    } else {
        accounts.append();
    }
    accounts.setValue(QStringLiteral("AccountName"), key);
    for (int line = 2; line <= 11; ++line) {
        if (trimBlanks(lines[line]).isEmpty()) continue;
        const QString field = QString::fromUtf16(kFields[line - 2]);
        if (isPortLine(line)) {
            accounts.setValue(field, trimBlanks(lines[line]).toInt());
        } else {
            accounts.setValue(field, lines[line]);
        }
    }
    accounts.post();
    accounts.saveToFile();
    accounts.close();
    return QStringLiteral("EMail Account - ") + key + QStringLiteral(" Added to Vestrel");
}
