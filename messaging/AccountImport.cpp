#include "messaging/AccountImport.h"

#include "app/TextRules.h"
#include "messaging/ResourceFormat.h"
#include "platform/dataset/DataSet.h"

// Line n of a transfer holds field n of the accounts table (line 0 is the marker).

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
        accounts.edit();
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
