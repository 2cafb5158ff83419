// The Users tab of the options window: the known users of ConfigUsers.cds with their
// block flags, and the two lists that show them.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QListWidget>

#include "app/OptionsRules.h"
#include "app/SetOptions.h"
#include "app/TextRules.h"
#include "app/VestrelM.h"
#include "platform/ui/Dialogs.h"

namespace {

QString flagText(bool blocked) { return blocked ? QStringLiteral("True") : QStringLiteral("False"); }

QString selectedLine(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? item->text() : QString();
}

}  // namespace

void TSetOptn1::LoadListBox2() {
    DataSet& users = main_.ClientDataSet1;
    ListBox2->clear();
    ListBox3->clear();
    for (users.first(); !users.eof(); users.next()) {
        const QString name = users.asString(QStringLiteral("UserName"));
        const QString blocked = flagText(users.asBoolean(QStringLiteral("UserActive")));
        ListBox2->addItem(recordLine({name, blocked}, users.asLargeInt(QStringLiteral("ID"))));
        ListBox3->addItem(name + QStringLiteral(" - ") + blocked + QStringLiteral(" - ") +
                          users.asString(QStringLiteral("DateCreated")));
    }
    Edit1->setText(main_.SENDFILE_PATH);
    Edit4->setText(main_.REMOTE_USER);
    Edit6->setText(main_.LOCAL_USER);
    Edit2->setText(main_.AUDFILE_PATH);
    CMBFONT->setCurrentText(main_.FONT_NAME);
    CMBSIZE->setCurrentText(QString::number(main_.FONT_SIZE));
    setColorBox(main_.FONT_COLOR);
}

bool TSetOptn1::ValidateUser() {
    const QString name = Edit3->text().trimmed();
    if (name.isEmpty()) {
        main_.dialogs().warning(this, QStringLiteral("User Name Cannot be Blank. Please Enter a User Name or Device Name."));
        Edit3->setFocus();
        return false;
    }
    DataSet& users = main_.ClientDataSet1;
    if (users.state() == DataSet::State::Insert && users.locate(QStringLiteral("UserName"), name)) {
        main_.dialogs().warning(this, QStringLiteral("User ID already exists. Only one unique User ID is allowed."));
        return false;
    }
    return true;
}

bool TSetOptn1::SaveUser() {
    DataSet& users = main_.ClientDataSet1;
    users.setIndexFieldNames(QStringLiteral("UserName"));
    const bool added = !users.locate(QStringLiteral("UserName"), Edit3->text());
    if (added) {
        users.append();
    } else {
        users.edit();
    }
    users.setValue(QStringLiteral("UserName"), Edit3->text());
    users.setValue(QStringLiteral("UserActive"), CHKUSER->isChecked());
    users.setValue(QStringLiteral("DateCreated"), dateTimeText(QDateTime::currentDateTime()));
    users.post();
    try {
        users.saveToFile();
    } catch (const std::exception& e) {
        main_.dialogs().error(this, QStringLiteral("The user list could not be saved; the change stays in use "
                                                   "and the next Save tries again.\n\n") +
                                        QString::fromUtf8(e.what()));
    }
    LoadListBox2();
    return added;
}

void TSetOptn1::ListBox2Click() {
    const std::optional<qint64> id = recordLineId(selectedLine(ListBox2));
    DataSet& users = main_.ClientDataSet1;
    if (!id || !users.locate(QStringLiteral("ID"), *id)) return;
    Edit3->setText(users.asString(QStringLiteral("UserName")));
    CHKUSER->setChecked(users.asBoolean(QStringLiteral("UserActive")));
    users.edit();
}

void TSetOptn1::AddBtnClick() {
    main_.ClientDataSet1.append();
    Edit3->setFocus();
    CHKUSER->setChecked(false);
}

void TSetOptn1::DeleteBtnClick() { deleteSelectedUser(); }

// Deletes in the table only: the file follows with the next user Save or at the end.
void TSetOptn1::deleteSelectedUser() {
    const QString line = selectedLine(ListBox2);
    if (line.isEmpty()) return;
    if (!main_.dialogs().askYesNo(this, QStringLiteral("Do You Want to Delete - ") + line + QStringLiteral(" ?")))
        return;
    const std::optional<qint64> id = recordLineId(line);
    DataSet& users = main_.ClientDataSet1;
    if (!id || !users.locate(QStringLiteral("ID"), *id)) return;
    users.deleteRecord();
    LoadListBox2();
}

void TSetOptn1::ListBox3Click() {
    if (const std::optional<QString> user = startupUserOfLine(selectedLine(ListBox3))) Edit4->setText(*user);
}

void TSetOptn1::ListBox5Click() {
    const QString line = selectedLine(ListBox5);
    if (!line.isEmpty()) Edit3->setText(userOfPeerLine(line));
}
