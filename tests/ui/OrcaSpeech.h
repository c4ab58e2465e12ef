#pragma once

#include "BridgeEvents.h"

#include <QtCore/QStringList>

#include <chrono>
#include <vector>

namespace TestSupport {

// What the screen reader of this desktop (Orca 43) speaks of the events the bridge passed on, with
// its timing reduced to what decides what is heard: utterances are spoken one after another at a
// steady rate; the keyboard's arrival at a control or a window's activation interrupts, cutting off
// what has not been said to its end, and then says that control or window. An announcement (a
// notification shown) is queued after what is being said, with the name of the dialog it is in when
// that dialog is its top-level object.
class OrcaSpeech {
public:
    static constexpr std::chrono::milliseconds perCharacter{60};

    struct Utterance {
        QString text;
        bool announcement = false;
        Clock::Instant queued{};
        Clock::Instant starts{};
        Clock::Instant ends{};
        bool cut = false;
    };

    explicit OrcaSpeech(const std::vector<BridgeEvents::Event>& events)
    {
        for (const BridgeEvents::Event& event : events) {
            if (event.type == QAccessible::Focus) {
                interrupt(event.at);
                queue(event.name, false, event.at);
            } else if (event.type == QAccessible::StateChanged && event.changed.active && event.now.active
                       && event.window) {
                interrupt(event.at);
                queue(event.name, false, event.at);
            } else if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification) {
                const QString context = event.dialog.isEmpty() ? QString() : event.dialog + QStringLiteral(" dialog. ");
                queue(context + QStringLiteral("notification ") + event.name, true, event.at);
            }
        }
    }

    // Every utterance, in the order queued.
    const std::vector<Utterance>& utterances() const { return m_said; }
    // The announcements said to their end, as spoken ("notification Saved.").
    QStringList heardAnnouncements() const
    {
        QStringList heard;
        for (const Utterance& u : m_said) {
            if (u.announcement && !u.cut)
                heard.append(u.text);
        }
        return heard;
    }
    QStringList cutAnnouncements() const
    {
        QStringList cut;
        for (const Utterance& u : m_said) {
            if (u.announcement && u.cut)
                cut.append(u.text);
        }
        return cut;
    }

private:
    void interrupt(Clock::Instant at)
    {
        for (Utterance& u : m_said) {
            if (!u.cut && u.ends > at)
                u.cut = true;
        }
        m_speakingUntil = std::min(m_speakingUntil, at);
    }
    void queue(const QString& text, bool announcement, Clock::Instant at)
    {
        if (text.isEmpty() && !announcement)
            return;
        Utterance u{text, announcement, at};
        u.starts = std::max(at, m_speakingUntil);
        u.ends = u.starts + perCharacter * text.size();
        m_speakingUntil = u.ends;
        m_said.push_back(u);
    }

    std::vector<Utterance> m_said;
    Clock::Instant m_speakingUntil{};
};

}  // namespace TestSupport
