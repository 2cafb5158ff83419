#pragma once

#include <QDateTime>
#include <QString>

// Where ResizeEMail puts the e-mail panel's stretched controls, from the panel's size.
// Sizes that would come out negative (a panel under 115 wide or 300 high) are 0; the
// controls below the memo are then stacked from the memo's top. The mode label and the
// attachment buttons keep their design places unless "Attachments:" beside the list
// would run into them: the mode label then stands just above it, the buttons below it.
struct EMailPanelLayout {
    int editWidth = 0;   // Edit15, Edit18, Edit16, Edit17, Edit20, Memo4 and ListBox9
    int memoTop = 112;
    int memoHeight = 0;
    int listTop = 0;      // ListBox9 and Label20
    int dateTop = 0;      // Label24
    int zipFieldTop = 0;  // Edit20
    int zipCaptionTop = 0;  // Label8
    int zipBoxTop = 0;      // CHKZIP
    int modeTop = 242;      // Label25
    int addButtonTop = 324; // AttachBtn; SaveAttBtn and DellAttBtn 26 below it
};

namespace EMailLayout {
// Design heights that the stack below the memo relies on.
inline constexpr int ListHeight = 107;
inline constexpr int DateHeight = 18;
inline constexpr int ZipFieldHeight = 22;
inline constexpr int ListLabelHeight = 18;  // "Attachments:"
inline constexpr int ModeHeight = 39;
inline constexpr int ButtonHeight = 20;
inline constexpr int MessageButtonsBottom = 156;  // "View" and "Delete" at y 136
inline constexpr int SaveButtonsBelowAdd = 26;

EMailPanelLayout forPanel(int width, int height);

// A message date as the grid and the date label show it, "05 Mar 2015 14:07:09" (local
// time, month name of the system's locale); empty for a message without a date.
QString dateText(const QDateTime& date);
}  // namespace EMailLayout
