#pragma once

#include "ScreenReaderListening.h"

#include "support/Clock.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/SecretField.h"

#include <QtCore/QObject>
#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace TestSupport {

// The accessibility events that leave the application for the screen reader while it lives: those
// the filter in front of the bridge passes on, in their order, each with the time it left (on
// `clock` when one is given). While it lives the platform says a screen reader listens, so Qt sends
// the events it sends only then.
class BridgeEvents {
public:
    struct Event {
        QAccessible::Event type = QAccessible::InvalidEvent;
        QObject* object = nullptr;
        int child = -1;
        QAccessible::State changed;
        // What the bridge reads of the object as it gets the event: for a window's activation, whether
        // it tells the screen reader the window was activated or deactivated.
        QAccessible::State now;
        // For a shown or focused object: its role and name as the bridge reads them then, and the
        // name of the dialog it is in, where a screen reader on this desktop (Orca) takes that
        // dialog for its top-level object: the first window, dialog or alert above it.
        QAccessible::Role role = QAccessible::NoRole;
        QString name;
        QString dialog;
        // For a window's change of activation: that it is a window, and its name then.
        bool window = false;
        // For a text insertion, the text put in; for a change of description, the new description.
        QString text;
        Clock::Instant at{};
    };

    // Each event that leaves is also handed to `heard`, when given, as it leaves: while the objects
    // it names can still be read, as a screen reader reads them.
    using Listener = std::function<void(QAccessibleEvent&)>;

    explicit BridgeEvents(const Clock* clock = nullptr, Listener heard = {})
        : m_clock(clock), m_heard(std::move(heard))
    {
        s_current = this;
        lumaretTestSetPlatformAccessibilityActive(lumaretTestPlatformAccessibility(nullptr), true);
        QAccessible::installUpdateHandler(&record);
        AccessibleControls::install();
        SecretField::installAccessibility();  // the filter in front of the bridge, as in the application
    }
    ~BridgeEvents()
    {
        QAccessible::installUpdateHandler(nullptr);
        SecretField::installAccessibility();
        lumaretTestSetPlatformAccessibilityActive(lumaretTestPlatformAccessibility(nullptr), false);
        s_current = nullptr;
    }
    BridgeEvents(const BridgeEvents&) = delete;
    BridgeEvents& operator=(const BridgeEvents&) = delete;

    const std::vector<Event>& all() const { return m_seen; }
    // The events of `type` about `object`, oldest first.
    std::vector<Event> of(QObject* object, QAccessible::Event type) const
    {
        std::vector<Event> found;
        for (const Event& event : m_seen) {
            if (event.object == object && event.type == type)
                found.push_back(event);
        }
        return found;
    }
    void clear() { m_seen.clear(); }

private:
    static void record(QAccessibleEvent* event)
    {
        if (s_current)
            s_current->take(event);
    }

    void take(QAccessibleEvent* event)
    {
        Event seen;
        seen.type = event->type();
        seen.object = event->object();
        seen.child = event->child();
        if (m_clock)
            seen.at = m_clock->monotonicNow();
        QAccessibleInterface* iface = event->accessibleInterface();
        if (!seen.object && iface)
            seen.object = iface->object();
        if (event->type() == QAccessible::TextInserted)
            seen.text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
        else if (event->type() == QAccessible::DescriptionChanged && iface)
            seen.text = iface->text(QAccessible::Description);
        if (event->type() == QAccessible::StateChanged) {
            seen.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
            if (iface)
                seen.now = iface->state();
            if (auto* widget = qobject_cast<QWidget*>(seen.object); widget && widget->isWindow() && iface) {
                seen.window = true;
                seen.name = iface->text(QAccessible::Name);
            }
        }
        if (iface && (event->type() == QAccessible::ObjectShow || event->type() == QAccessible::Focus)) {
            seen.role = iface->role();
            seen.name = iface->text(QAccessible::Name);
            for (QAccessibleInterface* up = iface->parent(); up && up->role() != QAccessible::Application;
                 up = up->parent()) {
                const QAccessible::Role role = up->role();
                if (role == QAccessible::Dialog)
                    seen.dialog = up->text(QAccessible::Name);
                if (role == QAccessible::Dialog || role == QAccessible::Window || role == QAccessible::AlertMessage)
                    break;
            }
        }
        m_seen.push_back(seen);
        if (m_heard)
            m_heard(*event);
    }

    static inline BridgeEvents* s_current = nullptr;
    const Clock* m_clock = nullptr;
    Listener m_heard;
    std::vector<Event> m_seen;
};

}  // namespace TestSupport
