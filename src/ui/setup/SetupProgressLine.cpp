#include "ui/setup/SetupProgressLine.h"

#include "ui/setup/ActivitySpinner.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/FocusRing.h"

#include <QtCore/QEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {

// Room for the ring around the text.
constexpr int ringMargin = 3;

// The line's text, which draws its own ring while it has the keyboard.
class ProgressText final : public QLabel {
public:
    ProgressText() = default;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        FocusRing::paintIfFocused(*this);
    }
};

}  // namespace

SetupProgressLine::SetupProgressLine(QWidget* parent)
    : QWidget(parent), m_spinner(new ActivitySpinner(12)), m_label(new ProgressText)
{
    setObjectName(u"setupProgressLine"_s);
    m_label->setObjectName(u"localProgress"_s);
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    m_label->setFocusPolicy(Qt::TabFocus);
    m_label->setContentsMargins(ringMargin, ringMargin, ringMargin, ringMargin);
    m_label->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    // The text takes the row's width, so it wraps only when the row is too narrow for it: a
    // wrapping label is otherwise given a width of its own choosing, often a fraction of its line.
    layout->addWidget(m_label, 1, Qt::AlignVCenter);
}

void SetupProgressLine::setText(const QString& shown, const QString& spoken)
{
    m_spoken = spoken;
    // The name is set before the text, so the text's change tells a screen reader nothing.
    if (!m_label->hasFocus() || m_label->accessibleName().isEmpty())
        m_label->setAccessibleName(spoken);
    m_label->setText(shown);
}

bool SetupProgressLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label && event->type() == QEvent::FocusOut)
        m_label->setAccessibleName(m_spoken);
    return QWidget::eventFilter(watched, event);
}
