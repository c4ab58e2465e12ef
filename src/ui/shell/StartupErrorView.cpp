/*
 * Builds the start-up error screen once, in the constructor: a symbol, the message and, where the
 * error brings one, a suggestion, held in the vertical centre by equal stretches above and below.
 * The text of each label also goes into m_words, so words() matches what is on screen. The view
 * has no way to change its error later; another error needs a new view.
 */
#include "ui/shell/StartupErrorView.h"

#include "ui/shell/TitleBarDragStrip.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"
#include "ui/style/OutsideText.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int spacing = 12;
constexpr int padding = 24;
constexpr int symbolPoints = 36;

}  // namespace

StartupErrorView::StartupErrorView(const std::optional<PersistenceError>& error, QWidget* parent) : QWidget(parent)
{
    setObjectName(u"startupError"_s);

    auto* symbol = new QLabel(this);
    symbol->setObjectName(u"startupErrorSymbol"_s);
    symbol->setPixmap(SymbolImages::pixmap(u"externaldrive.badge.exclamationmark"_s, symbolPoints,
                                           DesignTokens::warning(), devicePixelRatioF()));

    // Without a known cause the store could not be opened.
    const PersistenceError shown = error.value_or(PersistenceError::storeUnavailable());
    // The message may carry a system error or a path: outside text.
    auto* message = OutsideText::label(shown.message(), this);
    message->setObjectName(u"startupErrorMessage"_s);
    message->setFont(DesignTokens::font(DesignTokens::TextStyle::headline));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->addStretch(1);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    layout->addWidget(message);
    m_words = shown.message();
    // Asks the error passed in, not the fallback: without an error the message stands alone,
    // whatever storeUnavailable() might suggest.
    if (const std::optional<QString> suggestion = error ? error->suggestion() : std::nullopt) {
        auto* hint = OutsideText::label(*suggestion, this);
        hint->setObjectName(u"startupErrorSuggestion"_s);
        hint->setFont(DesignTokens::font(DesignTokens::TextStyle::subheadline));
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        QPalette colours = hint->palette();
        colours.setColor(QPalette::WindowText, DesignTokens::secondary(palette()));
        hint->setPalette(colours);
        layout->addWidget(hint);
        // A message "A." with the suggestion "B." gives "A. B.".
        m_words += u' ' + *suggestion;
    }
    layout->addStretch(1);

    // Owned by this view as its child. It is made after the labels and places itself over them,
    // outside the layout.
    new TitleBarDragStrip(*this);
}

void StartupErrorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), DesignTokens::windowColor(palette()));
}
