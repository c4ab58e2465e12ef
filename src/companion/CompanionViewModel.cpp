#include "companion/CompanionViewModel.h"

#include <QtCore/QPointer>

CompanionViewModel::CompanionViewModel(Clock& clock, QObject* parent) : QObject(parent), m_clock(&clock) {}

void CompanionViewModel::showBubble(const QString& text, std::chrono::milliseconds duration)
{
    m_dismissal.reset();
    setBubbleText(text);
    QPointer<CompanionViewModel> self(this);
    m_dismissal = m_clock->startTimer(duration, [self] {
        // The finished timer stays until the next bubble replaces it: a timer is not destroyed
        // from inside its own firing.
        if (self)
            self->setBubbleText(QString());
    });
}

void CompanionViewModel::setBubbleText(const QString& text)
{
    if (m_bubbleText == text)
        return;
    m_bubbleText = text;
    Q_EMIT bubbleTextChanged(m_bubbleText);
}
