#pragma once

#include <QColor>
#include <QRgb>
#include <QStringList>

class QAbstractItemModel;
class QWidget;
struct StyleFile;

// The thirty visual styles: style number i (0..29) is the style file named after
// item i of styleNames(). Each window that shows a style applies it to itself.
namespace Styles {

constexpr int Count = 30;

// The names in style-number order; the options window lists them as they stand.
const QStringList& names();

// The style with this number, read once from the program's resources. Throws
// std::runtime_error when its file is broken; the number must be 0..Count-1.
const StyleFile& book(int number);

// Gives the window the style with this number; a number outside 0..Count-1 gives it
// the platform's own look (no style).
void show(QWidget* window, int number);

// Whether text in this colour reads better on the style's light conversation ground
// ("memoLightBase") than on its dark one ("memoBase"); the number must be 0..Count-1.
bool lightGroundReadsBetter(int number, const QColor& text);

// The text colour of the e-mail message grid for a style number.
QRgb gridTextColor(int styleIndex);

// Sets the text colour of every cell that the model holds now.
void colourAllCells(QAbstractItemModel& model, const QColor& colour);

}  // namespace Styles
