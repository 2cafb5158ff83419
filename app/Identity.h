#pragma once

#include <QString>

// The part of the instance identity after "Vestrel 1:": the local user name and a
// blank when the name is not blank, then the drawn number.
QString identitySuffix(const QString& localUser, const QString& number);
