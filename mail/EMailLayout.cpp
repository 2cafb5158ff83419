#include "mail/EMailLayout.h"

#include <QLocale>
#include <algorithm>

namespace EMailLayout {

EMailPanelLayout forPanel(int width, int height) {
    EMailPanelLayout l;
    l.editWidth = std::max(width - 115, 0);
    l.memoHeight = std::max(height - 300, 0);
    l.listTop = l.memoTop + l.memoHeight + 2;
    l.dateTop = l.listTop + ListHeight + 1;
    // The date label keeps its room also while it is hidden.
    l.zipFieldTop = l.dateTop + DateHeight + 1;
    l.zipCaptionTop = l.zipFieldTop - 15;
    l.zipBoxTop = l.zipFieldTop + ZipFieldHeight + 1;
    // The mode text is centred in its box, so the box may reach 2 into the row of
    // "Attachments:" (1 in the design); it never rises onto "View" and "Delete".
    l.modeTop = std::max(std::min(l.modeTop, l.listTop - ModeHeight + 2), MessageButtonsBottom + 2);
    const int buttonsBottom = l.addButtonTop + SaveButtonsBelowAdd + ButtonHeight;
    if (l.listTop + ListLabelHeight > l.addButtonTop && l.listTop < buttonsBottom)
        l.addButtonTop = l.listTop + ListLabelHeight + 2;
    return l;
}

QString dateText(const QDateTime& date) {
    if (!date.isValid()) return {};
    return QLocale::system().toString(date.toLocalTime(), QStringLiteral("dd MMM yyyy HH:mm:ss"));
}

}  // namespace EMailLayout
