#pragma once

#include <QRgb>
#include <array>

#include "app/SecondaryWindow.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TVestrel1;

// The options window: the main window's settings (General), the known users and the
// block list (Users), the visual style (Styles) and the e-mail defaults (EMail). It
// edits the main window's state and the one row of Options.cds.
class TSetOptn1 : public SecondaryWindow {
    Q_OBJECT
public:
    explicit TSetOptn1(TVestrel1& main, QWidget* parent = nullptr);

    // --- Settings and styles ---
    void FormShow();
    void FormResize();
    void TabControl1Change();
    // Acts by the active tab: the style, the user, or the settings; then writes.
    void SaveBtnClick();
    // Writes the options row from the state and the EMail tab, applies the font to the
    // conversation box and recolours the e-mail grid. False when the file could not be
    // written (the user is told; the old file stays whole).
    bool SaveOptions();
    void Edit1DblClick();
    void Edit2DblClick();
    // Lets the user pick the conversation colour; applied at once.
    void CMBCOLORClick();
    void CMBCOLORChange(QRgb color);
    void RDUSER1Click();
    void RDUSER2Click();
    void CHKTOEMAILChange();
    void ListBox1Click();
    void HelpBtnClick();

    // --- Known users and the block list ---
    void LoadListBox2();
    bool ValidateUser();
    bool SaveUser();
    void ListBox2Click();
    void AddBtnClick();
    void DeleteBtnClick();
    void ListBox3Click();
    void ListBox5Click();

    QPushButton* SaveBtn;
    QPushButton* HelpBtn;
    QPushButton* AddBtn;
    QPushButton* DeleteBtn;
    QTabWidget* TabControl1;
    QWidget* TabGeneral;
    QWidget* TabUsers;
    QWidget* TabStyles;
    QWidget* TabEMailOp;

    QLineEdit* Edit1;  // received-files folder
    QLineEdit* Edit2;  // notification sound
    QComboBox* CMBFONT;
    QComboBox* CMBSIZE;
    QPushButton* CMBCOLOR;
    QCheckBox* CHKBOLD;
    QCheckBox* CHKITALIC;
    QListWidget* ListBox3;  // known users, for the start-up remote user
    QLineEdit* Edit4;       // start-up remote user
    QLineEdit* Edit6;       // local user
    QRadioButton* RDUSER1;  // receive from the users above
    QRadioButton* RDUSER2;  // allow all users

    QListWidget* ListBox2;  // known users as record lines
    QLabel* Label4;
    QListWidget* ListBox5;  // the copies found on the LAN
    QLineEdit* Edit3;       // user name being edited
    QCheckBox* CHKUSER;     // block flag being edited

    QListWidget* ListBox1;  // the styles

    QLineEdit* Edit5;                   // sender address
    std::array<QLineEdit*, 10> ToEdits; // Edit7, Edit16, Edit8 .. Edit15: row by row, left before right
    QCheckBox* CHKTOEMAIL;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildToolBar();
    void buildGeneral();
    void buildUsers();
    void buildStyles();
    void buildEMail();
    void setColorBox(QRgb color);
    void deleteSelectedUser();
    bool saveSettings();
    void applyConversationFont();

    TVestrel1& main_;
    QWidget* toolBar_;
    QRgb cmbColor_ = 0;
};
