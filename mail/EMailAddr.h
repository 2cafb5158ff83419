#pragma once

#include "app/SecondaryWindow.h"

class DataSet;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TVestrel1;

// The address book window over the main window's EMailAddr.cds table (ClientDataSet7):
// the contacts in a grid, the current one's name and address in two edits, and "Select"
// to add the address to the To field of the message being written. Modeless; changes
// reach the file when the table closes at the end of the program.
class TEMailAddr1 : public SecondaryWindow {
    Q_OBJECT
public:
    explicit TEMailAddr1(TVestrel1& main);

    void FormShow();
    void SelectBtnClick();
    void AddBtnClick();
    void SaveBtnClick();
    void DelBtnClick();
    void CancelBtnClick();
    void HelpBtnClick();

    QLineEdit* Edit1;  // EMailName
    QLineEdit* Edit2;  // EMailAddr
    QTableWidget* Grid1;
    QPushButton* SelectBtn;
    QPushButton* AddBtn;
    QPushButton* SaveBtn;
    QPushButton* DelBtn;
    QPushButton* CancelBtn;
    QPushButton* HelpBtn;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A typed change starts an edit of the current row (an append on an empty table).
    void startEditing();
    // The edits' texts into the row being edited or appended, where they differ.
    void storeEdits();
    // The edits show the current row.
    void showRow();
    // The grid shows every row in field order, the current one selected; a row being
    // appended shows as an empty last line.
    void fillGrid();
    void GridClick(int row);
    // Runs a table command; its error is shown, as the table's own errors are.
    template <typename Command>
    void run(Command command);

    TVestrel1& main_;
    DataSet& table_;
};
