#pragma once

#include <QColor>
#include <QMap>
#include <QPalette>
#include <QString>

class QWidget;

// One visual style read from a style file. A style file holds named values, one a
// line as "@name: value;", and may end with style-sheet rules of its own. The values
// named after palette roles (window, windowText, base, alternateBase, text, button,
// buttonText, brightText, highlight, highlightedText, toolTipBase, toolTipText,
// placeholderText, link) must be colours and make the palette; every "@name" in the
// shared rules and in the file's own rules is replaced by its value.
struct StyleFile {
    QMap<QString, QString> values;  // name -> value as written
    QPalette palette;
    QString sheet;  // the shared rules with the values filled in, then the file's own

    // The named value read as a colour (#rrggbb, #aarrggbb, a colour name or
    // rgba(r, g, b, a)); invalid when it is none.
    QColor colour(const QString& name) const;
};

// Reads the style file at stylePath over the shared rules at sharedRulesPath (both
// may be resource paths). Throws std::runtime_error naming the file when a file
// cannot be read, a value line is malformed, a palette value is not a colour or a
// rule names a value the file does not define.
StyleFile loadStyleFile(const QString& stylePath, const QString& sharedRulesPath);

// Gives a window (and all its children) the style: its palette and its style sheet.
// The widgets are drawn by the Fusion style under the sheet.
void applyStyleFile(QWidget* window, const StyleFile& style);

// Reads a colour as style sheets write it; invalid when the text is not a colour.
QColor parseStyleColour(const QString& text);

// How light an opaque colour looks, as the web accessibility guidelines define it:
// from 0 (black) to 1 (white).
double relativeLuminance(const QColor& c);

// The contrast ratio of two opaque colours as the web accessibility guidelines define
// it: from 1 (the same) to 21 (black and white); text reads from 4.5 on.
double contrastRatio(const QColor& a, const QColor& b);
