#pragma once

#include <QString>
#include <QStringList>

namespace HtmlText {

// A readable plain text for an HTML document: scripts, styles and the head are dropped,
// block elements and <br> end lines, other tags go, common entities are decoded and runs
// of blank lines shrink to one.
QStringList toLines(const QString& html);

}  // namespace HtmlText
