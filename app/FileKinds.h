#pragma once

#include <QStringList>
#include <array>

// The file-name extensions by kind, upper case without the dot.
namespace FileKinds {
const QStringList& pictures();
const QStringList& media();
const QStringList& text();
}  // namespace FileKinds

// Copies the entries into the table and returns the last index used.
template <std::size_t N>
int fillExtensionTable(std::array<QString, N>& table, const QStringList& entries) {
    for (std::size_t i = 0; i < N; ++i) table[i] = i < std::size_t(entries.size()) ? entries[qsizetype(i)] : QString();
    return static_cast<int>(entries.size()) - 1;
}
