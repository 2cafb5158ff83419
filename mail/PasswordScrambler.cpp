#include "mail/PasswordScrambler.h"

#include <algorithm>

namespace {

// Codes 33 to 126 without the double quote and the backslash, and a fixed
// permutation of the same characters. Never change them: other copies and stored
// accounts depend on them.
constexpr char16_t kPlain[] =
    u"!#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";
constexpr char16_t kSubstitute[] =
    u"SqvEpL<XTGnaPCj!?$y'w38](c#^ARUg{2D_bB.`oOsYZ|W:5f4K~hQ}N[>6dJF;=tmrk/x*9Vezl01%u)iH,7@&+MI-";
static_assert(sizeof(kPlain) / sizeof(char16_t) == 93 && sizeof(kSubstitute) / sizeof(char16_t) == 93);

QString substitute(const QString& text, const std::array<QChar, 93>& from, const std::array<QChar, 93>& to) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const auto found = std::find(from.begin() + 1, from.end(), c);
        // A character outside the table stays as it is, so no password is shortened.
        result.append(found == from.end() ? c : to[found - from.begin()]);
    }
    return result;
}

}  // namespace

void PasswordScrambler::LoadpasswrdArr() {
    for (int j = 1; j <= 92; ++j) {
        ALPHA_ARR[j] = QChar(kPlain[j - 1]);
        ALPHCNV_ARR[j] = QChar(kSubstitute[j - 1]);
    }
}

QString PasswordScrambler::ConvertPassword(const QString& WrkPass) const {
    return substitute(WrkPass, ALPHA_ARR, ALPHCNV_ARR);
}

QString PasswordScrambler::UnConvertPassword(const QString& WrkPass) const {
    return substitute(WrkPass, ALPHCNV_ARR, ALPHA_ARR);
}
