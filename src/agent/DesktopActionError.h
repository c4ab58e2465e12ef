#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// A failure of the desktop actions: opening a link, adding a calendar event, listing or running the
// user's Shortcuts. The message is a short first-person sentence the assistant can pass on as it is;
// some cases add what the user can do. None offers a retry. Two errors are equal when they are the
// same case with equal values.
class DesktopActionError final : public UserPresentableError {
public:
    enum class Kind {
        disallowedScheme,      // a link scheme other than https, http, mailto (scheme, lowercased)
        shortcutsUnavailable,  // the Shortcuts command is missing, cannot start, or its listing failed (detail)
        shortcutNotFound,      // no Shortcut by that name (name, available)
        shortcutTimedOut,      // the Shortcut was stopped at its time limit (name)
        invalidURL,
        openFailed,
        shortcutFailed,
        calendarAccessDenied,
        calendarUnavailable,
        calendarSaveFailed,
        calendarEventInvalid,
        calendarEventInPast,
    };

    static DesktopActionError disallowedScheme(QString scheme)
    {
        return DesktopActionError(Kind::disallowedScheme, std::move(scheme));
    }
    // `detail` travels with the value only; neither text shows it.
    static DesktopActionError shortcutsUnavailable(std::optional<QString> detail = std::nullopt)
    {
        DesktopActionError error(Kind::shortcutsUnavailable);
        error.m_detail = std::move(detail);
        return error;
    }
    static DesktopActionError shortcutNotFound(QString name, QStringList available)
    {
        DesktopActionError error(Kind::shortcutNotFound, std::move(name));
        error.m_available = std::move(available);
        return error;
    }
    static DesktopActionError shortcutTimedOut(QString name)
    {
        return DesktopActionError(Kind::shortcutTimedOut, std::move(name));
    }
    static DesktopActionError invalidURL() { return DesktopActionError(Kind::invalidURL); }
    static DesktopActionError openFailed() { return DesktopActionError(Kind::openFailed); }
    static DesktopActionError shortcutFailed() { return DesktopActionError(Kind::shortcutFailed); }
    static DesktopActionError calendarAccessDenied() { return DesktopActionError(Kind::calendarAccessDenied); }
    static DesktopActionError calendarUnavailable() { return DesktopActionError(Kind::calendarUnavailable); }
    static DesktopActionError calendarSaveFailed() { return DesktopActionError(Kind::calendarSaveFailed); }
    static DesktopActionError calendarEventInvalid() { return DesktopActionError(Kind::calendarEventInvalid); }
    static DesktopActionError calendarEventInPast() { return DesktopActionError(Kind::calendarEventInPast); }

    Kind kind() const { return m_kind; }
    // The scheme of disallowedScheme; empty for the other cases.
    QString scheme() const { return m_kind == Kind::disallowedScheme ? m_text : QString(); }
    // The Shortcut name of shortcutNotFound and shortcutTimedOut; empty for the other cases.
    QString name() const { return m_kind == Kind::disallowedScheme ? QString() : m_text; }
    const QStringList& available() const { return m_available; }
    const std::optional<QString>& detail() const { return m_detail; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

    bool operator==(const DesktopActionError& other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text && m_available == other.m_available &&
               m_detail == other.m_detail;
    }

private:
    explicit DesktopActionError(Kind kind, QString text = {}) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
    QStringList m_available;
    std::optional<QString> m_detail;
};
