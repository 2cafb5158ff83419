#pragma once

#include <QSettings>
#include <QString>
#include <type_traits>

#include "app/AppError.h"

// A number from Vestrel.ini from `low` to `high`, or `fallback` when the key is missing; any
// other value stops the start with a message naming the key and `kind` ("a whole number").
template <typename Number>
Number iniNumber(const QSettings& settings, const QString& key, Number fallback, Number low, Number high,
                 const QString& kind) {
    const QVariant value = settings.value(key);
    if (!value.isValid()) return fallback;
    bool ok = false;
    const QString text = value.toString().trimmed();
    Number number{};
    if constexpr (std::is_integral_v<Number>) {
        number = text.toInt(&ok);
    } else {
        number = text.toDouble(&ok);
    }
    if (!ok || !(number >= low && number <= high)) {  // NaN too
        throw AppError(QStringLiteral("Vestrel.ini: %1 must be %2 from %3 to %4, not \"%5\"")
                           .arg(key, kind)
                           .arg(low)
                           .arg(high)
                           .arg(value.toString()));
    }
    return number;
}
