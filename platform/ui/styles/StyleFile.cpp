#include "platform/ui/styles/StyleFile.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

struct PaletteRole {
    const char* name;
    QPalette::ColorRole role;
};

constexpr PaletteRole kRoles[] = {
    {"window", QPalette::Window},           {"windowText", QPalette::WindowText},
    {"base", QPalette::Base},               {"alternateBase", QPalette::AlternateBase},
    {"text", QPalette::Text},               {"button", QPalette::Button},
    {"buttonText", QPalette::ButtonText},   {"brightText", QPalette::BrightText},
    {"highlight", QPalette::Highlight},     {"highlightedText", QPalette::HighlightedText},
    {"toolTipBase", QPalette::ToolTipBase}, {"toolTipText", QPalette::ToolTipText},
    {"placeholderText", QPalette::PlaceholderText}, {"link", QPalette::Link},
};

[[noreturn]] void fail(const QString& path, const QString& what) {
    throw std::runtime_error(QStringLiteral("Style file %1: %2").arg(path, what).toStdString());
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    return QString::fromUtf8(file.readAll());
}

QString withoutComments(QString text) {
    static const QRegularExpression comment(QStringLiteral(R"(/\*.*?\*/)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return text.remove(comment);
}

// Replaces every @name by its value; longer names first cannot clash since a name
// ends where the word ends.
QString fillIn(const QString& rules, const QMap<QString, QString>& values, const QString& path) {
    static const QRegularExpression reference(QStringLiteral(R"(@([A-Za-z][A-Za-z0-9]*))"));
    QString result;
    qsizetype last = 0;
    for (auto it = reference.globalMatch(rules); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto value = values.constFind(m.captured(1));
        if (value == values.constEnd()) fail(path, QStringLiteral("no value named \"%1\"").arg(m.captured(1)));
        result += QStringView(rules).mid(last, m.capturedStart() - last);
        result += *value;
        last = m.capturedEnd();
    }
    result += QStringView(rules).mid(last);
    return result;
}

QColor blend(const QColor& a, const QColor& b) {
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

QPalette buildPalette(const StyleFile& style, const QString& path) {
    QPalette palette(style.colour(QStringLiteral("button")), style.colour(QStringLiteral("window")));
    for (const PaletteRole& r : kRoles) {
        const QString name = QString::fromLatin1(r.name);
        const QColor colour = style.colour(name);
        if (!colour.isValid()) fail(path, QStringLiteral("\"%1\" is not a colour").arg(name));
        palette.setColor(QPalette::All, r.role, colour);
    }
    // Disabled texts sit half way between their colour and their ground.
    const QColor window = style.colour(QStringLiteral("window"));
    const QColor base = style.colour(QStringLiteral("base"));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, blend(style.colour(QStringLiteral("windowText")), window));
    palette.setColor(QPalette::Disabled, QPalette::Text, blend(style.colour(QStringLiteral("text")), base));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                     blend(style.colour(QStringLiteral("buttonText")), style.colour(QStringLiteral("button"))));
    return palette;
}

}  // namespace

QColor parseStyleColour(const QString& text) {
    static const QRegularExpression rgba(
        QStringLiteral(R"(^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*(\d+)\s*)?\)$)"));
    const QString t = text.trimmed();
    if (const QRegularExpressionMatch m = rgba.match(t); m.hasMatch()) {
        const int alpha = m.captured(4).isEmpty() ? 255 : m.captured(4).toInt();
        QColor c(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), alpha);
        return c;
    }
    return QColor::isValidColorName(t) ? QColor::fromString(t) : QColor();
}

double relativeLuminance(const QColor& c) {
    const auto linear = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor StyleFile::colour(const QString& name) const { return parseStyleColour(values.value(name)); }

StyleFile loadStyleFile(const QString& stylePath, const QString& sharedRulesPath) {
    static const QRegularExpression valueLine(QStringLiteral(R"(^\s*@([A-Za-z][A-Za-z0-9]*)\s*:\s*([^;]*\S)\s*;\s*$)"));
    StyleFile style;
    QStringList ownRules;
    const QStringList lines = withoutComments(readText(stylePath)).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.trimmed().startsWith(QLatin1Char('@'))) {
            const QRegularExpressionMatch m = valueLine.match(line);
            if (!m.hasMatch()) fail(stylePath, QStringLiteral("line %1 is not \"@name: value;\"").arg(i + 1));
            style.values.insert(m.captured(1), m.captured(2));
        } else {
            ownRules << line;
        }
    }
    style.palette = buildPalette(style, stylePath);
    style.sheet = fillIn(withoutComments(readText(sharedRulesPath)), style.values, sharedRulesPath) +
                  fillIn(ownRules.join(QLatin1Char('\n')), style.values, stylePath);
    return style;
}

void applyStyleFile(QWidget* window, const StyleFile& style) {
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Without this, widgets under a sheet take the application's palette instead of
    // their window's, and what Fusion draws from the palette would not match the style.
    QApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
    // The window shows this style already (the sheet and the palette go together):
    // laying the sheet again would only re-polish every widget in it, and windows are
    // styled on each showing and on tab changes.
    if (window->styleSheet() == style.sheet) return;
    // Dropping the old sheet first gives every widget back its own palette, so the new
    // palette reaches them all before the new sheet is laid over it.
    window->setStyleSheet(QString());
    window->setPalette(style.palette);
    window->setStyleSheet(style.sheet);
}
