#include "settings/HelpWin.h"

#include "app/VestrelM.h"

THelpWin1::THelpWin1(TVestrel1& main, QWidget* parent)
    : SecondaryWindow(QStringLiteral("Vestrel Help"), 407, 467, parent) {
    main.HELPWIN_FLG = true;
}
