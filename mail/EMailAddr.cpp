#include "mail/EMailAddr.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "mail/EMailTab.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/Dialogs.h"

namespace {

const QString NameField = QStringLiteral("EMailName");
const QString AddressField = QStringLiteral("EMailAddr");

QLineEdit* labelledEdit(QHBoxLayout* row, const QString& caption, const QString& hint, QWidget* parent) {
    auto* column = new QVBoxLayout;
    auto* label = new QLabel(caption, parent);
    label->setAlignment(Qt::AlignCenter);
    auto* edit = new QLineEdit(parent);
    edit->setToolTip(hint);
    edit->setFixedWidth(160);
    column->addWidget(label);
    column->addWidget(edit);
    row->addLayout(column);
    return edit;
}

}  // namespace

TEMailAddr1::TEMailAddr1(TVestrel1& main)
    : SecondaryWindow(QStringLiteral("EMail Contacts"), 338, 212), main_(main), table_(main.ClientDataSet7) {
    setFixedSize(338, 212);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(3);
    auto* top = new QHBoxLayout;
    Edit1 = labelledEdit(top, QStringLiteral("To EMail Name"), QStringLiteral("Enter To EMail Name"), this);
    Edit2 = labelledEdit(top, QStringLiteral("To EMail Address"), QStringLiteral("Enter To EMail Address"), this);
    layout->addLayout(top);

    Grid1 = new QTableWidget(0, int(table_.fields().size()), this);
    QStringList headers;
    for (const auto& field : table_.fields()) headers << field.name;
    Grid1->setHorizontalHeaderLabels(headers);
    Grid1->verticalHeader()->hide();
    Grid1->verticalHeader()->setDefaultSectionSize(21);
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid1->setFixedHeight(127);
    layout->addWidget(Grid1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    const auto button = [&](const QString& caption, const QString& hint, void (TEMailAddr1::*handler)()) {
        auto* b = new QPushButton(caption, this);
        b->setToolTip(hint);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    SelectBtn = button(QStringLiteral("Select"), QStringLiteral("Select EMail Address to Send"), &TEMailAddr1::SelectBtnClick);
    AddBtn = button(QStringLiteral("New"), QStringLiteral("Add New EMail Address"), &TEMailAddr1::AddBtnClick);
    SaveBtn = button(QStringLiteral("Save"), QStringLiteral("Save EMail Address"), &TEMailAddr1::SaveBtnClick);
    DelBtn = button(QStringLiteral("Delete"), QStringLiteral("Delete EMail Address"), &TEMailAddr1::DelBtnClick);
    CancelBtn = button(QStringLiteral("Cancel"), QStringLiteral("Close EMail Address Window"), &TEMailAddr1::CancelBtnClick);
    HelpBtn = button(QStringLiteral("Help"), QStringLiteral("Help with EMail Address Window"), &TEMailAddr1::HelpBtnClick);
    layout->addLayout(buttons);

    for (QLineEdit* edit : {Edit1, Edit2}) {
        connect(edit, &QLineEdit::textEdited, this, &TEMailAddr1::startEditing);
        connect(edit, &QLineEdit::editingFinished, this, &TEMailAddr1::storeEdits);
    }
    connect(Grid1, &QTableWidget::cellClicked, this, &TEMailAddr1::GridClick);
}

template <typename Command>
void TEMailAddr1::run(Command command) {
    try {
        command();
    } catch (const std::exception& e) {
        main_.dialogs().error(this, QString::fromUtf8(e.what()));
    }
    fillGrid();
}

void TEMailAddr1::showEvent(QShowEvent* event) {
    SecondaryWindow::showEvent(event);
    FormShow();
}

void TEMailAddr1::FormShow() {
    fillGrid();
    run([this] {
        if (table_.isEmpty()) {
            table_.append();
        } else if (table_.state() == DataSet::State::Browse) {
            table_.edit();
        }
    });
    showRow();
    Grid1->setColumnHidden(0, true);
    Grid1->setColumnHidden(3, true);
    Grid1->setColumnWidth(1, 150);
    Grid1->setColumnWidth(2, 150);
    // The main window's style book is taken here once the program has styles.
    Edit1->setFocus();
}

void TEMailAddr1::startEditing() {
    if (table_.state() != DataSet::State::Browse) return;
    run([this] {
        if (table_.isEmpty()) {
            table_.append();
        } else {
            table_.edit();
        }
    });
}

void TEMailAddr1::storeEdits() {
    if (table_.state() != DataSet::State::Edit && table_.state() != DataSet::State::Insert) return;
    if (table_.asString(NameField) != Edit1->text()) table_.setValue(NameField, Edit1->text());
    if (table_.asString(AddressField) != Edit2->text()) table_.setValue(AddressField, Edit2->text());
}

void TEMailAddr1::showRow() {
    const bool row = table_.recNo() >= 0 || table_.state() == DataSet::State::Insert;
    Edit1->setText(row ? table_.asString(NameField) : QString());
    Edit2->setText(row ? table_.asString(AddressField) : QString());
}

void TEMailAddr1::fillGrid() {
    const DataSet::State state = table_.state();
    if (state == DataSet::State::Browse) {
        Grid1->setRowCount(0);
        const int current = table_.recNo();
        for (table_.first(); !table_.eof(); table_.next()) {
            const int row = Grid1->rowCount();
            Grid1->insertRow(row);
            for (int field = 0; field < Grid1->columnCount(); ++field)
                Grid1->setItem(row, field, new QTableWidgetItem(table_.value(field).toString()));
        }
        if (current >= 0) table_.moveTo(current);
        Grid1->selectRow(current);
    } else if (state == DataSet::State::Insert && Grid1->rowCount() == table_.recordCount()) {
        Grid1->insertRow(Grid1->rowCount());
        Grid1->selectRow(Grid1->rowCount() - 1);
    }
}

void TEMailAddr1::GridClick(int row) {
    storeEdits();
    run([&] {
        if (table_.state() == DataSet::State::Insert && row >= table_.recordCount()) return;
        table_.moveTo(row);
    });
    showRow();
}

void TEMailAddr1::SelectBtnClick() {
    main_.SELECT_EMAILADDR = Edit2->text();
    QLineEdit* to = main_.emailTab->Edit18;
    const QString separator = to->text().trimmed().isEmpty() ? QString() : QStringLiteral(";");
    to->setText(to->text() + separator + main_.SELECT_EMAILADDR);
    close();
}

void TEMailAddr1::AddBtnClick() {
    storeEdits();
    run([this] { table_.append(); });
    showRow();
}

void TEMailAddr1::SaveBtnClick() {
    storeEdits();
    run([this] { table_.post(); });
}

void TEMailAddr1::DelBtnClick() {
    run([this] { table_.deleteRecord(); });
    showRow();
}

void TEMailAddr1::CancelBtnClick() { close(); }

void TEMailAddr1::HelpBtnClick() { main_.app().showHelp(); }
