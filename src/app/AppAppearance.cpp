/*
 * Decides the application palette from two remembered values: the appearance last applied and the
 * desktop's colour scheme. applyAppearance() records its argument and sets one of two fixed
 * palettes or an empty one; setSystemColorScheme() records the scheme and runs applyAppearance()
 * again only while the appearance follows the desktop. Either may be called first, since each
 * value is kept until the other arrives.
 */
#include "app/AppAppearance.h"

#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

using namespace Qt::StringLiterals;

namespace {

struct PaletteColors {
    QColor window;
    QColor windowText;
    QColor base;
    QColor alternateBase;
    QColor button;
    QColor light;
    QColor midlight;
    QColor mid;
    QColor dark;
    QColor brightText;
    QColor highlight;
    QColor link;
    QColor linkVisited;
    QColor placeholderText;
    QColor disabledText;
};

QPalette makePalette(const PaletteColors& c)
{
    // The constructor takes its colours by position, and windowText goes in twice: first for
    // window text, later for ordinary text. Roles without a parameter of their own are set one by
    // one below.
    QPalette palette(c.windowText, c.button, c.light, c.dark, c.mid, c.windowText, c.brightText, c.base, c.window);
    palette.setColor(QPalette::Midlight, c.midlight);
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::AlternateBase, c.alternateBase);
    palette.setColor(QPalette::ToolTipBase, c.button);
    palette.setColor(QPalette::ToolTipText, c.windowText);
    palette.setColor(QPalette::PlaceholderText, c.placeholderText);
    palette.setColor(QPalette::Highlight, c.highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, c.link);
    palette.setColor(QPalette::LinkVisited, c.linkVisited);
    // setColor() without a group writes all groups, so the Disabled entries come last; setting
    // Highlight for all groups after them would undo the disabled one.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, c.disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, c.mid);
    return palette;
}

const QPalette& lightPalette()
{
    static const QPalette palette = makePalette({
        .window = QColor(0xec, 0xec, 0xec),
        .windowText = QColor(0x1d, 0x1d, 0x1f),
        .base = QColor(0xff, 0xff, 0xff),
        .alternateBase = QColor(0xf5, 0xf5, 0xf5),
        .button = QColor(0xf6, 0xf6, 0xf6),
        .light = QColor(0xff, 0xff, 0xff),
        .midlight = QColor(0xe3, 0xe3, 0xe3),
        .mid = QColor(0xb8, 0xb8, 0xb8),
        .dark = QColor(0x9f, 0x9f, 0x9f),
        .brightText = QColor(0xff, 0x3b, 0x30),
        .highlight = QColor(0x00, 0x7a, 0xff),
        .link = QColor(0x00, 0x68, 0xda),
        .linkVisited = QColor(0x80, 0x3e, 0xb5),
        .placeholderText = QColor(0x8e, 0x8e, 0x93),
        .disabledText = QColor(0xa0, 0xa0, 0xa0),
    });
    return palette;
}

const QPalette& darkPalette()
{
    // The bevel shades run from lighter to darker around the button colour: light 0x50, midlight
    // 0x44, button 0x3c, mid 0x2a, dark 0x1a. Keep that order when changing one, since styles draw
    // raised and sunken edges from it.
    static const QPalette palette = makePalette({
        .window = QColor(0x32, 0x32, 0x32),
        .windowText = QColor(0xec, 0xec, 0xec),
        .base = QColor(0x1e, 0x1e, 0x1e),
        .alternateBase = QColor(0x2a, 0x2a, 0x2a),
        .button = QColor(0x3c, 0x3c, 0x3c),
        .light = QColor(0x50, 0x50, 0x50),
        .midlight = QColor(0x44, 0x44, 0x44),
        .mid = QColor(0x2a, 0x2a, 0x2a),
        .dark = QColor(0x1a, 0x1a, 0x1a),
        .brightText = QColor(0xff, 0x45, 0x3a),
        .highlight = QColor(0x0a, 0x84, 0xff),
        .link = QColor(0x41, 0x9c, 0xff),
        .linkVisited = QColor(0xa8, 0x79, 0xff),
        .placeholderText = QColor(0x8c, 0x8c, 0x8c),
        .disabledText = QColor(0x7f, 0x7f, 0x7f),
    });
    return palette;
}

// The process-wide appearance state, like the application palette it decides. Main thread only.
std::optional<AppAppearance> appearanceInForce;
// Kept up to date while another appearance is in force too, so a later switch to system finds the
// scheme last set.
SystemColorScheme desktopScheme = SystemColorScheme::noPreference;

}  // namespace

// These texts are what is stored, so changing one makes choices saved earlier unreadable to
// appAppearanceFromRaw().
QString toRaw(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system:
        return u"system"_s;
    case AppAppearance::light:
        return u"light"_s;
    case AppAppearance::dark:
        return u"dark"_s;
    case AppAppearance::gallery:
        return u"gallery"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<AppAppearance> appAppearanceFromRaw(const QString& raw)
{
    // Compares with toRaw() of each listed case, so the two directions can't drift apart, but a
    // new case must join allAppAppearances to be found. "dark" matches on the third pass; "Dark"
    // matches none.
    for (const AppAppearance appearance : allAppAppearances) {
        if (raw == toRaw(appearance))
            return appearance;
    }
    return std::nullopt;
}

QString title(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system:
        return u"Match System"_s;
    case AppAppearance::light:
        return u"Light"_s;
    case AppAppearance::dark:
        return u"Dark"_s;
    case AppAppearance::gallery:
        return u"Gallery"_s;
    }
    Q_UNREACHABLE();
    return {};
}

void applyAppearance(AppAppearance appearance)
{
    // Tested before anything is recorded, so without a GUI application appearanceInForce stays as
    // it was too.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    appearanceInForce = appearance;
    switch (appearance) {
    case AppAppearance::system:
        switch (desktopScheme) {
        case SystemColorScheme::dark:
            QGuiApplication::setPalette(darkPalette());
            return;
        case SystemColorScheme::light:
            QGuiApplication::setPalette(lightPalette());
            return;
        case SystemColorScheme::noPreference:
            // A palette that sets no role resolves entirely against the platform theme, and Qt
            // resolves it again whenever the theme's palette changes.
            QGuiApplication::setPalette(QPalette());
            return;
        }
        // Only a scheme value outside the enum gets here; without this return it would fall
        // through to the light palette.
        return;
    case AppAppearance::light:
        QGuiApplication::setPalette(lightPalette());
        return;
    case AppAppearance::dark:
    case AppAppearance::gallery:
        QGuiApplication::setPalette(darkPalette());
        return;
    }
}

SystemColorScheme systemColorScheme() { return desktopScheme; }

void setSystemColorScheme(SystemColorScheme scheme)
{
    if (desktopScheme == scheme)
        return;
    // Stored before applyAppearance() runs, because that reads desktopScheme to choose the
    // palette. With light in force, a change to dark is only stored; choosing system later then
    // gives the dark palette.
    desktopScheme = scheme;
    if (appearanceInForce == AppAppearance::system)
        applyAppearance(AppAppearance::system);
}
