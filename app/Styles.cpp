#include "app/Styles.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QWidget>
#include <array>
#include <memory>

#include "platform/ui/styles/StyleFile.h"

namespace Styles {

const QStringList& names() {
    static const QStringList list = {
        QStringLiteral("Air"),           QStringLiteral("Amakrits"),        QStringLiteral("AquaGraphite"),
        QStringLiteral("Blend"),         QStringLiteral("Copper"),          QStringLiteral("Coral Crystal"),
        QStringLiteral("Coral Dark"),    QStringLiteral("Dark"),            QStringLiteral("Diamond"),
        QStringLiteral("Emerald Crystal"), QStringLiteral("Emerald Dark"),  QStringLiteral("Blue"),
        QStringLiteral("Modern"),        QStringLiteral("Modern Dark"),     QStringLiteral("GoldenGraphite"),
        QStringLiteral("iOS"),           QStringLiteral("iOSNative"),       QStringLiteral("Jet"),
        QStringLiteral("Light"),         QStringLiteral("Mac"),             QStringLiteral("MacBlue"),
        QStringLiteral("Radiant"),       QStringLiteral("RubyGraphite"),    QStringLiteral("Sterling"),
        QStringLiteral("Vapor"),         QStringLiteral("Transparent"),     QStringLiteral("SlateGrey"),
        QStringLiteral("Purple"),        QStringLiteral("Green"),           QStringLiteral("Black")};
    return list;
}

const StyleFile& book(int number) {
    // Styles are read-only data shared by every window of every copy in the process.
    static std::array<std::unique_ptr<StyleFile>, Count> books;
    std::unique_ptr<StyleFile>& slot = books.at(static_cast<std::size_t>(number));
    if (!slot) {
        const QString file = QStringLiteral(":/styles/%1-%2.style")
                                 .arg(number, 2, 10, QLatin1Char('0'))
                                 .arg(QString(names().at(number)).remove(QLatin1Char(' ')));
        slot = std::make_unique<StyleFile>(loadStyleFile(file, QStringLiteral(":/styles/base.qss")));
    }
    return *slot;
}

void show(QWidget* window, int number) {
    if (number >= 0 && number < Count) {
        applyStyleFile(window, book(number));
    } else {
        window->setStyleSheet(QString());
        window->setPalette(QPalette());
    }
}

bool lightGroundReadsBetter(int number, const QColor& text) {
    const StyleFile& style = book(number);
    return contrastRatio(text, style.colour(QStringLiteral("memoLightBase"))) >
           contrastRatio(text, style.colour(QStringLiteral("memoBase")));
}

QRgb gridTextColor(int styleIndex) {
    if (styleIndex < 0) return 0xFFFFFFFF;  // white
    // Beyond the last style the window keeps the platform's light look: black reads there.
    if (styleIndex >= Count) return 0xFF000000;
    // The style's own grid text colour, which the grid also shows for rows not yet coloured.
    return book(styleIndex).colour(QStringLiteral("gridText")).rgba();
}

void colourAllCells(QAbstractItemModel& model, const QColor& colour) {
    const QBrush brush(colour);
    for (int column = 0; column < model.columnCount(); ++column)
        for (int row = 0; row < model.rowCount(); ++row)
            model.setData(model.index(row, column), brush, Qt::ForegroundRole);
}

}  // namespace Styles
