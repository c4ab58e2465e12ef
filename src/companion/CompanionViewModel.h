#pragma once

#include "support/Clock.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <memory>

// The companion character's state: idle at start, with no speech bubble.
class CompanionViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString bubbleText READ bubbleText NOTIFY bubbleTextChanged)

public:
    // `clock` times the bubbles; it must outlive the view model.
    explicit CompanionViewModel(Clock& clock = Clock::system(), QObject* parent = nullptr);

    // The text of the speech bubble; empty when none shows.
    QString bubbleText() const { return m_bubbleText; }

    // Shows `text` in the speech bubble, cancelling a pending dismissal, and clears it after
    // `duration` unless another bubble replaced it.
    void showBubble(const QString& text, std::chrono::milliseconds duration);

Q_SIGNALS:
    void bubbleTextChanged(const QString& text);

private:
    void setBubbleText(const QString& text);

    Clock* m_clock;
    QString m_bubbleText;
    std::unique_ptr<Clock::Timer> m_dismissal;
};
