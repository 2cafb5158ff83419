#include "mail/EMailSetup.h"

TEMailSet1::TEMailSet1(QWidget* parent) : SecondaryWindow(QStringLiteral("EMail Setup"), 527, 370, parent) {}
