#include "ui/settings/SettingsSection.h"

#include "ui/style/AccessibleControls.h"
#include "ui/style/AccessibleGroups.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/FocusRing.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/OutsideText.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <QtCore/QHash>

namespace {

// The rounded box behind a section's rows.
class SectionBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DesignTokens::mediumRadius,
                            DesignTokens::mediumRadius);
        painter.fillPath(path, DesignTokens::subtleFill(palette()));
        painter.setPen(QPen(DesignTokens::hairline(palette()), 1));
        painter.drawPath(path);
    }
};

// A caption whose colour follows the appearance: only its text colour is its own, worked out again
// from the palette around it at each change (a caption holding a whole palette of its own would
// keep the appearance it was made in). Captions show many outside texts (system and server
// messages, file names, model names), so every one is plain text.
class CaptionLabel final : public QLabel {
public:
    CaptionLabel(const QString& text, bool warning, QWidget* explains)
    {
        // Tied before its first text makes its interface.
        if (explains)
            AccessibleGroups::tieText(*this, explains);
        OutsideText::makePlain(*this);
        setText(text);
        setWordWrap(true);
        setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (warning)
            PaletteFollow::setColour(*this, [](const QPalette&) { return DesignTokens::warning(); });
        else
            PaletteFollow::setColour(*this, DesignTokens::secondary);
    }

    // A selectable label lays its text out anew for every width it is asked about, and layouts ask
    // about the same few widths many times over while a window is built and fitted: the heights are
    // kept for the text, font, margins and style they were measured with.
    int heightForWidth(int width) const override
    {
        if (m_measuredText != text() || m_measuredFont != font() || m_measuredMargins != contentsMargins()) {
            m_heights.clear();
            m_measuredText = text();
            m_measuredFont = font();
            m_measuredMargins = contentsMargins();
        }
        const auto known = m_heights.constFind(width);
        if (known != m_heights.cend())
            return *known;
        const int height = QLabel::heightForWidth(width);
        if (m_heights.size() >= maximumKeptHeights)
            m_heights.clear();
        m_heights.insert(width, height);
        return height;
    }

protected:
    // A change of style (a style sheet's colour is one), font or direction may change how the text
    // is laid out: the kept heights go.
    void changeEvent(QEvent* event) override
    {
        m_heights.clear();
        QLabel::changeEvent(event);
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Polish)
            m_heights.clear();
        return QLabel::event(event);
    }

private:
    static constexpr qsizetype maximumKeptHeights = 8;
    mutable QString m_measuredText;
    mutable QFont m_measuredFont;
    mutable QMargins m_measuredMargins;
    mutable QHash<int, int> m_heights;
};

// A section's header: a heading to a screen reader, which the keyboard stops on only while its
// section shows something no control says; it shows a ring while it has the keyboard.
class HeaderLabel final : public QLabel {
public:
    // The role comes before the text: while a screen reader listens, Qt makes a label's interface
    // at its first text, and keeps it.
    explicit HeaderLabel(const QString& text)
    {
        AccessibleControls::setRole(*this, QAccessible::Heading);
        setAccessibleName(text);
        setText(text);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        FocusRing::paintIfFocused(*this);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QLabel::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QLabel::focusOutEvent(event);
        update();
    }
};

bool isTabStop(const QWidget& widget, const QWidget& within)
{
    return (widget.focusPolicy() & Qt::TabFocus) && widget.isEnabled() && widget.isVisibleTo(&within);
}

}  // namespace

SettingsSection::SettingsSection(const QString& header, QWidget* parent) : QWidget(parent)
{
    // The boxes and sliders of every pane are named by their labels for a screen reader, whichever
    // window the pane is shown in.
    AccessibleControls::install();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        // Heard by its name as the keyboard enters it.
        AccessibleGroups::nameGroup(*this, header);
        m_header = new HeaderLabel(header);
        m_header->setObjectName(QStringLiteral("sectionHeader"));
        m_header->setFont(DesignTokens::font(DesignTokens::TextStyle::headline));
        m_header->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(m_header);
    }
    auto* box = new SectionBox;
    m_rows = new QVBoxLayout(box);
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(8);
    layout->addWidget(box);
}

QLabel* SettingsSection::heading(const QString& text)
{
    return new HeaderLabel(text);
}

void SettingsSection::sayUnsaidTexts(QWidget& part)
{
    if (!m_header)
        return;
    if (!m_unsaidPart)
        m_header->installEventFilter(this);
    m_unsaidPart = &part;
    syncHeader();
}

void SettingsSection::syncHeader()
{
    if (!m_header || !m_unsaidPart)
        return;
    const QString unsaid = shownTexts(*m_unsaidPart, m_header);
    describe(*m_header, unsaid);
    m_header->setFocusPolicy(unsaid.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
}

bool SettingsSection::eventFilter(QObject* watched, QEvent* event)
{
    // The keyboard comes to the header: it says what the section shows at that moment.
    if (watched == m_header && event->type() == QEvent::FocusIn)
        syncHeader();
    return QWidget::eventFilter(watched, event);
}

QWidget* SettingsSection::addRow(QWidget* row)
{
    m_rows->addWidget(row);
    return row;
}

QWidget* SettingsSection::addLabelledRow(const QString& label, QWidget* trailing)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label);
    text->setBuddy(trailing);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(trailing);
    return addRow(row);
}

QLabel* SettingsSection::caption(const QString& text, bool warning, QWidget* explains)
{
    if (explains)
        explain(*explains, text);
    return new CaptionLabel(text, warning, explains);
}

void SettingsSection::explain(QWidget& control, const QString& text)
{
    if (text.isEmpty())
        return;
    const QString had = control.accessibleDescription();
    control.setAccessibleDescription(had.isEmpty() ? text : had + u' ' + text);
}

void SettingsSection::describe(QWidget& widget, const QString& text)
{
    // A screen reader reads the description right after the name: a description that opens with the
    // name ("Your own AI service: not covered by…" under the header "Your own AI service") would say
    // it twice, so the name and the punctuation after it are left out.
    QString described = text;
    if (QAccessibleInterface* self = QAccessible::queryAccessibleInterface(&widget)) {
        const QString name = self->text(QAccessible::Name).trimmed();
        if (!name.isEmpty() && described.size() > name.size() && described.startsWith(name, Qt::CaseInsensitive)
            && !described.at(name.size()).isLetterOrNumber()) {
            qsizetype from = name.size();
            while (from < described.size() && (described.at(from).isPunct() || described.at(from).isSpace()))
                ++from;
            described = described.mid(from);
            if (!described.isEmpty())
                described[0] = described.at(0).toUpper();
        }
    }
    if (widget.accessibleDescription() != described)
        widget.setAccessibleDescription(described);
}

QString SettingsSection::sentences(const QStringList& texts)
{
    QStringList joined;
    for (const QString& text : texts) {
        const QString line = text.simplified();
        if (line.isEmpty())
            continue;
        const QChar last = line.back();
        const bool ended = last == u'.' || last == u'!' || last == u'?' || last == u'\u2026' || last == u':';
        joined.append(ended ? line : line + u'.');
    }
    return joined.join(u' ');
}

QString SettingsSection::shownTexts(const QWidget& part, const QWidget* except)
{
    const QList<QWidget*> widgets = part.findChildren<QWidget*>();
    const auto excepted = [except](const QWidget* widget) {
        return except && (widget == except || except->isAncestorOf(widget));
    };
    // What the controls that Tab stops on say themselves.
    QString said;
    for (QWidget* widget : widgets) {
        if (!isTabStop(*widget, part) || excepted(widget))
            continue;
        if (QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget))
            said += control->text(QAccessible::Name) + u' ' + control->text(QAccessible::Description) + u' ';
    }
    said = said.simplified();
    // A value shown beside its label (a label whose buddy is a text, not a control) is said with it.
    QHash<const QLabel*, const QLabel*> labelOf;
    for (QWidget* widget : widgets) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (auto* value = qobject_cast<const QLabel*>(label->buddy()))
                labelOf.insert(value, label);
        }
    }
    QStringList texts;
    for (QWidget* widget : widgets) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (!label || label->buddy() || !label->isVisibleTo(&part) || excepted(label))
            continue;
        QString text = label->text().simplified();
        if (const QLabel* named = labelOf.value(label); named && !text.isEmpty())
            text = named->text().simplified() + QStringLiteral(": ") + text;
        if (text.isEmpty() || said.contains(text, Qt::CaseInsensitive) || texts.contains(text))
            continue;
        // The text of a button is the button's.
        bool inButton = false;
        for (const QWidget* up = label->parentWidget(); up && up != &part && !inButton; up = up->parentWidget())
            inButton = qobject_cast<const QAbstractButton*>(up) != nullptr;
        if (!inButton)
            texts.append(text);
    }
    return sentences(texts);
}
