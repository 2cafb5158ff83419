#include "app/Identity.h"

#include "app/TextRules.h"

QString identitySuffix(const QString& localUser, const QString& number) {
    if (trimBlanks(localUser).isEmpty()) return number;
    return localUser + QLatin1Char(' ') + number;
}
