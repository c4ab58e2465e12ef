#pragma once

#include "chat/ChatViewModel.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <optional>

class LocalModelService;
class QLabel;
class QPushButton;
class ScreenGlanceService;
class SymbolButton;

// The strip above the composer that shows the controller's error banner: a warning symbol, the
// message and, when there is one, the suggestion; the one recovery the error calls for, a retry
// when the error allows one, and a cross that dismisses it. It is visible exactly while the
// controller holds a banner and keeps no state of its own: every button reads the controller's
// banner again when pressed.
class ErrorBannerView final : public QWidget {
    Q_OBJECT

public:
    explicit ErrorBannerView(ChatViewModel& chat, QWidget* parent = nullptr);

    // The local runtime whose phase labels the restart button and which that button restarts.
    void setLocalModel(LocalModelService* localModel);
    // What "Open Settings" opens the screen-recording settings through.
    void setScreenGlance(ScreenGlanceService* screenGlance);

    // The recovery button's text for a banner and a runtime phase; nothing without a recovery.
    static std::optional<QString> recoveryTitle(const ChatViewModel::ErrorBanner& banner);
    // The retry button's text; nothing when the banner is not retryable.
    static std::optional<QString> retryTitle(const ChatViewModel::ErrorBanner& banner);

    QLabel& messageLabel() const { return *m_message; }
    QLabel& suggestionLabel() const { return *m_suggestion; }
    QPushButton& recoveryButton() const { return *m_recovery; }
    QPushButton& retryButton() const { return *m_retry; }
    SymbolButton& dismissButton() const { return *m_dismiss; }

    // Where the keyboard goes when the banner goes while it is on one of its buttons.
    void setFocusHome(QWidget* widget) { m_focusHome = widget; }
    // The buttons' actions.
    void retry();
    void recover();
    void dismiss();

Q_SIGNALS:
    // "Quit and Reopen Lumaret": the host quits and opens the application again.
    void relaunchRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // Says the banner shown, unless it is the one last said.
    void sayShownBanner();
    void refreshColours();
    bool runtimeIsStarting() const;

    QPointer<ChatViewModel> m_chat;
    QPointer<LocalModelService> m_localModel;
    QPointer<ScreenGlanceService> m_screenGlance;
    QLabel* m_symbol;
    QLabel* m_message;
    QLabel* m_suggestion;
    QPushButton* m_recovery;
    QPushButton* m_retry;
    // What was last said of the banner shown; empty once none shows.
    QString m_announced;
    // A change of the banner waits to be said.
    bool m_sayPending = false;
    QPointer<QWidget> m_focusHome;
    SymbolButton* m_dismiss;
};
