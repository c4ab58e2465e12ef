#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <optional>

class NetworkComputerBrowser;
class QAbstractButton;
class QVBoxLayout;

// The status of the search for computers on the network, in the first state that applies: the
// search refused by the local-network privacy setting (with a retry and, where offered, a relaunch),
// a failure (with a retry), a search running, the caller's message for an empty result, or nothing.
// Follows the browser's changes; a relaunch is asked of the caller through relaunchRequested. A
// failure is said to a screen reader once each time it appears, when it is on screen: as it comes,
// or when the view that holds it is shown.
class NetworkDiscoveryStatusView final : public QWidget {
    Q_OBJECT

public:
    enum class Shown { nothing, blocked, failed, searching, emptyMessage };

    // Whether this desktop has a settings page for local-network access that a button can open. It
    // has none, so that button is not shown; the notice and its advice still are.
    static constexpr bool desktopHasLocalNetworkSettings = false;

    NetworkDiscoveryStatusView(NetworkComputerBrowser& browser, bool offersRelaunch,
                               std::optional<QString> emptyMessage, QWidget* parent = nullptr);

    Shown shown() const { return m_shown; }
    // The status for a browser in these states, in the order the view checks them.
    static Shown statusFor(bool localNetworkDenied, bool hasFailure, bool isBrowsing, bool hasEmptyMessage);
    // The blocked notice's advice, which ends differently when a relaunch is offered.
    static QString blockedAdvice(bool offersRelaunch);

Q_SIGNALS:
    // "Quit and Reopen Lumaret" was clicked.
    void relaunchRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    // Searches again, from the Try Again pressed.
    void retry(QAbstractButton& tryAgain);
    // Ends the busy Try Again of a retry with what the search came to.
    void finishRetry(QAbstractButton& retried);
    // Says the failure shown now, unless it was said or is not on screen.
    void sayFailure();

    QPointer<NetworkComputerBrowser> m_browser;
    const bool m_offersRelaunch;
    const std::optional<QString> m_emptyMessage;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
    Shown m_shown = Shown::nothing;
    // The failure last said. A search run again by itself (its view shown again, the search
    // restarted) that fails as before is not said again; a failure after another outcome is.
    QString m_failureSaid;
    // The failure the content shows, if any.
    QString m_shownFailure;
    // The Try Again whose search runs, busy; and whether that search is being restarted.
    QPointer<QAbstractButton> m_retrying;
    bool m_restarting = false;
};
