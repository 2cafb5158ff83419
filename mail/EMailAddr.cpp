#include "mail/EMailAddr.h"

TEMailAddr1::TEMailAddr1(QWidget* parent) : SecondaryWindow(QStringLiteral("EMail Contacts"), 338, 212, parent) {
    setFixedSize(338, 212);
}
