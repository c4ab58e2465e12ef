/*
 * Builds the shared pieces of the onboarding pages and reads a finished page back as speech. The
 * builders return widgets without a parent, so the caller has to put each one into a layout or
 * otherwise take ownership. Labels made by text() and symbol() take their colour from
 * toneColour(), and the larger blocks are put together from them. pageHeader() marks its two
 * labels through a dynamic property, and spokenHeading() later finds them by it; spokenPage()
 * starts with that heading and then adds the page's other readable labels.
 */
#include "ui/onboarding/OnboardingPageBlocks.h"

#include "ui/style/LinkButton.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QFontMetrics>

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace OnboardingPageBlocks {

namespace {

// Changes only the WindowText role, which QLabel draws its text with, and leaves the rest of the
// palette as it was.
void colour(QWidget& widget, Tone tone)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, toneColour(widget, tone));
    widget.setPalette(palette);
}

}  // namespace

QColor toneColour(const QWidget& widget, Tone tone)
{
    const QPalette& palette = widget.palette();
    switch (tone) {
    case Tone::primary:
        return DesignTokens::primary(palette);
    case Tone::secondary:
        return DesignTokens::secondary(palette);
    case Tone::tertiary:
        return DesignTokens::tertiary(palette);
    case Tone::success:
        return QColor(0x34, 0xa8, 0x53);
    case Tone::warning:
        return DesignTokens::warning();
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new tone is left out.
    return DesignTokens::primary(palette);
}

QLabel* text(const QString& content, DesignTokens::TextStyle style, Tone tone)
{
    auto* label = new QLabel(content);
    label->setWordWrap(true);
    label->setFont(DesignTokens::font(style));
    // Plain text keeps characters such as < and & literal, where QLabel's automatic detection
    // could take them for markup.
    label->setTextFormat(Qt::PlainText);
    colour(*label, tone);
    return label;
}

QLabel* symbol(const QString& name, double points, Tone tone)
{
    auto* label = new QLabel;
    label->setObjectName(u"symbol:"_s + name);
    // The pixmap is drawn for the label's device pixel ratio, while the fixed size below stays in
    // logical units.
    label->setPixmap(SymbolImages::pixmap(name, points, toneColour(*label, tone), label->devicePixelRatioF()));
    label->setFixedSize(qRound(points), qRound(points));
    return label;
}

QWidget* symbolLabel(const QString& symbolName, const QString& content, DesignTokens::TextStyle style, Tone tone)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    // One point larger than the text beside it: a 12-point font gets a 13-point symbol.
    const double points = DesignTokens::font(style).pointSizeF() + 1;
    // Top alignment keeps the symbol at the first line when the text wraps onto several.
    layout->addWidget(symbol(symbolName, points, tone), 0, Qt::AlignTop);
    QLabel* label = text(content, style, tone);
    layout->addWidget(label, 1);
    row->setAccessibleName(content);
    return row;
}

QWidget* pageHeader(const QString& title, const QString& subtitle)
{
    auto* header = new QWidget;
    header->setObjectName(u"pageHeader"_s);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* titleLabel = text(title, DesignTokens::TextStyle::largeTitle);
    // The font is copied from the label, so the bold title keeps the family and size that text()
    // gave it.
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    titleLabel->setAccessibleName(title);
    layout->addWidget(titleLabel);
    QLabel* subtitleLabel = text(subtitle, DesignTokens::TextStyle::title3, Tone::secondary);
    layout->addWidget(subtitleLabel);
    // Without these marks spokenHeading() finds no heading, and spokenPage() would read both
    // labels as ordinary text.
    markHeading(*titleLabel, *subtitleLabel);
    return header;
}

namespace {

// Holds 1 on a title and 2 on the text under it. A label without the property reads as 0, since an
// invalid QVariant converts to 0.
constexpr char headingProperty[] = "onboardingHeading";

}  // namespace

void markHeading(QLabel& title, QLabel& content)
{
    title.setProperty(headingProperty, 1);
    content.setProperty(headingProperty, 2);
}

namespace {

// Joins spoken sentences, with a full stop after one that ends in no stop of its own so that the
// reader pauses between them.
void appendSentence(QString& spoken, const QString& sentence)
{
    // Collapses line breaks and runs of spaces, so a text of nothing but white space counts as
    // empty and adds no stray stop.
    const QString text = sentence.simplified();
    if (text.isEmpty())
        return;
    if (!spoken.isEmpty()) {
        // The stop is decided by what has been gathered so far, not by the new sentence: "Your
        // data" and then "Page 2 of 6" gives "Your data. Page 2 of 6". The last sentence therefore
        // gets no stop added.
        const QChar last = spoken.back();
        const bool stops = last == u'.' || last == u'!' || last == u'?' || last == u':' || last == u'\u2026';
        spoken += stops ? u" "_s : u". "_s;
    }
    spoken += text;
}

// Whether `label` is read with a control: one inside a widget that takes the keyboard (a button, an
// expandable row), or a field's label.
bool belongsToAControl(const QLabel& label, const QWidget& page)
{
    if (label.buddy())
        return true;
    // The walk ends before the page itself, so a page that accepts keyboard focus does not silence
    // all its own labels.
    for (const QWidget* widget = label.parentWidget(); widget && widget != &page; widget = widget->parentWidget()) {
        if (qobject_cast<const QAbstractButton*>(widget) || (widget->focusPolicy() & Qt::TabFocus))
            return true;
    }
    return false;
}

}  // namespace

QString spokenPage(const QWidget& page, const QString& position)
{
    QString spoken = spokenHeading(page);
    // An empty position adds nothing, because appendSentence() returns early.
    appendSentence(spoken, position);
    for (const QLabel* label : page.findChildren<QLabel*>()) {
        // Heading labels were spoken above, and symbol labels hold a pixmap and no text.
        // isVisibleTo() asks whether the label would show if the page did, so a page that is not
        // on screen yet can be read too.
        if (label->property(headingProperty).toInt() != 0 || label->text().isEmpty() || !label->isVisibleTo(&page)
            || belongsToAControl(*label, page))
            continue;
        appendSentence(spoken, label->text());
    }
    return spoken;
}

QString spokenHeading(const QWidget& page)
{
    QString title;
    QString content;
    for (const QLabel* label : page.findChildren<QLabel*>()) {
        const int part = label->property(headingProperty).toInt();
        // The first non-empty title and the first non-empty text win; later marked labels are
        // ignored.
        if (part == 1 && title.isEmpty())
            title = label->text();
        else if (part == 2 && content.isEmpty())
            content = label->text();
    }
    // With one part missing, the other is returned alone, or an empty string if both are. This
    // also keeps back() below from being called on an empty title.
    if (title.isEmpty() || content.isEmpty())
        return title + content;
    // The title ends in no stop of its own; a full stop lets the reader pause between the two.
    const QChar last = title.back();
    const bool stops = last == u'.' || last == u'!' || last == u'?' || last == u':';
    return title + (stops ? u" "_s : u". "_s) + content;
}

QWidget* featureRow(const QString& symbolName, const QString& content)
{
    auto* row = new QWidget;
    row->setObjectName(u"featureRow"_s);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Every symbol sits in the same 24-point column, so the texts of consecutive rows line up;
    // it is centred on the first line of the text.
    const QFont callout = DesignTokens::font(DesignTokens::TextStyle::callout);
    const int firstLine = QFontMetrics(callout).height();
    auto* column = new QLabel;
    column->setObjectName(u"symbol:"_s + symbolName);
    column->setFixedWidth(24);
    // At least 18 high, so the 16-point symbol is not cramped beside a small font: a 15-high line
    // gives 18, a 22-high line gives 22.
    column->setFixedHeight(std::max(firstLine, 18));
    column->setAlignment(Qt::AlignCenter);
    column->setPixmap(SymbolImages::pixmap(symbolName, 16, DesignTokens::accent(column->palette()),
                                           column->devicePixelRatioF(), SymbolImages::Weight::medium));
    // The symbol goes in before the text; OnboardingShortcutPage takes the row's last label as its
    // text and relies on this order.
    layout->addWidget(column, 0, Qt::AlignTop);
    QLabel* label = text(content, DesignTokens::TextStyle::callout);
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

QWidget* groupBox(QWidget* content)
{
    auto* box = new QFrame;
    box->setObjectName(u"onboardingGroup"_s);
    const QColor fill = DesignTokens::subtleFill(box->palette());
    const QColor rule = DesignTokens::hairline(box->palette());
    // The object-name selector keeps the border and fill from cascading to the widgets inside.
    // HexArgb writes the alpha as well, so a translucent colour stays translucent.
    box->setStyleSheet(u"#onboardingGroup { background: %1; border: 1px solid %2; border-radius: 8px; }"_s.arg(
        fill.name(QColor::HexArgb), rule.name(QColor::HexArgb)));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(6 + 4, 6 + 4, 6 + 4, 6 + 4);  // the box's own inset plus the padding
    layout->addWidget(content);
    return box;
}

QPushButton* linkButton(const QString& title)
{
    return new LinkButton(title);
}

}  // namespace OnboardingPageBlocks
