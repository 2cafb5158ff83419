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
    return l;
}

QString dateText(const QDateTime& date) {
    if (!date.isValid()) return {};
    return QLocale::system().toString(date.toLocalTime(), QStringLiteral("dd MMM yyyy HH:mm:ss"));
}

}  // namespace EMailLayout
