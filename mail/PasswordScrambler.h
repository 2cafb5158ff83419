#pragma once

#include <QString>
#include <array>

// The scrambled form in which mail passwords are stored in EMailCfg.cds and carried
// in an account transfer: a fixed character substitution over 92 printable
// characters, the same in every copy. It hides a password from a glance, nothing
// more; the account file is kept readable by its owner only.
class PasswordScrambler {
public:
    // Entries 1..92 of the plain and the substitute table; entry 0 is unused.
    std::array<QChar, 93> ALPHA_ARR{};
    std::array<QChar, 93> ALPHCNV_ARR{};

    void LoadpasswrdArr();
    // Characters outside the table (the blank, non-ASCII letters) pass through unchanged.
    QString ConvertPassword(const QString& WrkPass) const;
    QString UnConvertPassword(const QString& WrkPass) const;
};
