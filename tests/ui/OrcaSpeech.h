#pragma once

#include "BridgeEvents.h"

#include <QtCore/QStringList>
#include <QtGui/QAccessible>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

namespace TestSupport {

// What Orca 43, the screen reader of this desktop, says of the accessibility events that leave the
// application (those BridgeEvents records): OrcaHeard, the words it says as each event leaves;
// OrcaSpeech, when what it says is heard to its end and when something cut it off.

// What Orca says for the focus, text and description events that leave the application while it
// lives (BridgeEvents), in their order, as Orca's default and Qt scripts read them
// (orca/scripts/default.py, script_utilities.py, speech_generator.py), read from the objects as
// each event leaves: its words in full, without their timing.
//  - A focus report moves Orca's point of focus to the object (a menu's or a tab bar's item where
//    it names one) and, when that is another object than before, says the containers the new one
//    does not share with the old one (a page by its name and "page tab", a named pane or group by
//    its name), then the object: name, role, its text and "selected" where all of it is, whether
//    it is checked or grayed, its description.
//  - A change of a text field's selection is compared with the selection Orca last noted for that
//    field, whichever has the focus: "<text> selected", or "Text unselected." when it is gone.
//  - A caret moved in a focused field that is not the point of focus moves the point there silently.
//  - A new description of the point of focus is said.
class OrcaHeard {
public:
    OrcaHeard() = default;
    OrcaHeard(const OrcaHeard&) = delete;
    OrcaHeard& operator=(const OrcaHeard&) = delete;

    // What was said, one utterance an entry, oldest first.
    QStringList said;
    void clear() { said.clear(); }
    // How many times `words` were said, in all the utterances.
    qsizetype count(const QString& words) const
    {
        qsizetype times = 0;
        for (const QString& utterance : said)
            times += utterance.count(words);
        return times;
    }
    QString all() const { return said.join(QStringLiteral(" | ")); }

private:
    void take(QAccessibleEvent& event)
    {
        QAccessibleInterface* iface = event.accessibleInterface();
        if (!iface)
            return;
        switch (event.type()) {
        case QAccessible::Focus:
            focus(selectedChildOf(*iface));
            break;
        case QAccessible::TextSelectionChanged:
            selectionChanged(*iface);
            break;
        case QAccessible::TextCaretMoved:
            if (QAccessible::uniqueId(iface) != m_locus && iface->state().focused)
                m_locus = QAccessible::uniqueId(iface);
            if (QAccessible::uniqueId(iface) == m_locus && iface->textInterface()
                && (iface->textInterface()->selectionCount() > 0 || !m_selections[m_locus].isEmpty()))
                selectionChanged(*iface);
            break;
        case QAccessible::DescriptionChanged:
            if (QAccessible::uniqueId(iface) == m_locus && !iface->text(QAccessible::Description).isEmpty())
                said.append(iface->text(QAccessible::Description));
            break;
        default:
            break;
        }
    }

    // A tab bar reported focused as a whole stands for its current tab (the one selected, or the one
    // Qt reads as focused).
    static QAccessibleInterface& selectedChildOf(QAccessibleInterface& iface)
    {
        if (iface.role() == QAccessible::PageTabList) {
            for (const bool selected : {true, false}) {
                for (int i = 0; i < iface.childCount(); ++i) {
                    QAccessibleInterface* child = iface.child(i);
                    if (child && (selected ? child->state().selected : child->state().focused))
                        return *child;
                }
            }
        }
        return iface;
    }

    void focus(QAccessibleInterface& now)
    {
        const QAccessible::Id id = QAccessible::uniqueId(&now);
        if (id == m_locus)
            return;
        QAccessibleInterface* prior = m_locus ? QAccessible::accessibleInterface(m_locus) : nullptr;
        m_locus = id;
        QStringList words = context(now, prior);
        words.append(own(now));
        words.removeAll(QString());
        said.append(words.join(QStringLiteral(". ")) + u'.');
    }

    // The containers of `now` that `prior` is not in, outermost first.
    static QStringList context(QAccessibleInterface& now, QAccessibleInterface* prior)
    {
        if (!prior || now.role() == QAccessible::PageTab)
            return {};
        QAccessibleInterface* parent = now.parent();
        if (prior->parent() == parent)
            return {};
        std::vector<QAccessibleInterface*> priorChain;
        for (QAccessibleInterface* up = prior; up; up = up->parent())
            priorChain.push_back(up);
        QStringList words;
        for (QAccessibleInterface* up = parent; up; up = up->parent()) {
            if (std::find(priorChain.begin(), priorChain.end(), up) != priorChain.end()
                || up->role() == QAccessible::Application)
                break;
            const QString name = up->text(QAccessible::Name);
            switch (up->role()) {
            case QAccessible::PageTab:
            case QAccessible::PropertyPage:
                if (!name.isEmpty())
                    words.prepend(name + QStringLiteral(" page tab"));
                break;
            case QAccessible::LayeredPane:
                words.prepend(name.isEmpty() ? QStringLiteral("layered pane") : name);
                break;
            case QAccessible::Pane:
            case QAccessible::Grouping:
                if (!name.isEmpty())
                    words.prepend(name);
                break;
            default:
                break;
            }
        }
        return words;
    }

    // The object itself: name, role, text (and whether all of it is selected), states, description.
    static QStringList own(QAccessibleInterface& iface)
    {
        const QAccessible::State state = iface.state();
        QString role;
        switch (iface.role()) {
        case QAccessible::EditableText:
            role = QStringLiteral("text");
            break;
        case QAccessible::PageTab:
        case QAccessible::PropertyPage:
            role = QStringLiteral("page tab");
            break;
        case QAccessible::MenuItem:
            role = state.checkable ? (state.checked ? QStringLiteral("check menu item checked")
                                                    : QStringLiteral("check menu item not checked"))
                                   : QStringLiteral("menu item");
            break;
        default:
            break;
        }
        const QString name = iface.text(QAccessible::Name);
        QStringList words{role.isEmpty() ? name : name + u' ' + role};
        if (QAccessibleTextInterface* text = iface.textInterface(); text && iface.role() == QAccessible::EditableText) {
            const QString all = text->text(0, text->characterCount());
            int start = 0;
            int end = 0;
            if (text->selectionCount() > 0)
                text->selection(0, &start, &end);
            words.append(!all.isEmpty() && start == 0 && end == all.size() ? all + QStringLiteral(" selected") : all);
        }
        if (state.disabled)
            words.append(QStringLiteral("grayed"));
        const QString description = iface.text(QAccessible::Description);
        if (description != name)
            words.append(description);
        return words;
    }

    void selectionChanged(QAccessibleInterface& iface)
    {
        QAccessibleTextInterface* text = iface.textInterface();
        if (!text)
            return;
        QString selected;
        if (text->selectionCount() > 0) {
            int start = 0;
            int end = 0;
            text->selection(0, &start, &end);
            selected = text->text(start, end);
        }
        QString& noted = m_selections[QAccessible::uniqueId(&iface)];
        const QString before = std::exchange(noted, selected);
        if (!before.isEmpty() && selected.isEmpty())
            said.append(QStringLiteral("Text unselected."));
        else if (!selected.isEmpty() && selected != before)
            said.append(selected + QStringLiteral(" selected"));
    }

    QAccessible::Id m_locus = 0;
    std::map<QAccessible::Id, QString> m_selections;
    // Last: it hands events on only once the state above is made, and stops before it goes.
    const BridgeEvents m_bridge{nullptr, [this](QAccessibleEvent& event) { take(event); }};
};

// What Orca speaks of the events the bridge passed on (BridgeEvents::all()), with its timing reduced
// to what decides what is heard, and of each control or window only its name (OrcaHeard has its
// words in full): utterances are spoken one after another at a steady rate; the keyboard's arrival
// at a control or a window's activation interrupts, cutting off what has not been said to its end,
// and then says that control or window. An announcement (a notification shown) is queued after what
// is being said, with the name of the dialog it is in when that dialog is its top-level object.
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
