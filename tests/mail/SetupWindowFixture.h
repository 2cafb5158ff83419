#pragma once

#include <QLineEdit>
#include <QMap>
#include <QVariant>

#include "mail/EMailSetup.h"
#include "platform/dataset/DataSet.h"
#include "harness/AppFixture.h"

using AccountValues = QMap<QString, QVariant>;

// An account row of EMailCfg.cds named `name`, its passwords given plain and stored
// scrambled; the other values are derived from the name.
AccountValues accountRow(const QString& name, const QString& popPassword, const QString& smtpPassword, int popPort = 110);

// One copy of the program with EMailCfg.cds holding `accounts` (none: no file), started.
struct SetupWindowFixture {
    explicit SetupWindowFixture(const QList<AccountValues>& accounts = {});
    TEMailSet1& window() const { return *f.app->EMailSet1; }
    // EMailCfg.cds as stored now, in name order, on the row named name (none: the first).
    DataSet stored(const QString& name = QString()) const;
    // Types text into a bound edit and presses Enter, as a user does.
    static void type(QLineEdit* edit, const QString& text);

    AppFixture f;
};
