#pragma once

#include "providers/PrivacyNotice.h"
#include "providers/PrivateCloudStatus.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMenu>

#include <functional>
#include <optional>

class AIRequestRouter;
class ChatModeLabel;
class ChatViewModel;
class LocalModelService;
class SettingsStore;

// The compact control near the top of the sidebar that says where the next reply runs and
// switches between "Local" and "Private cloud". Everything it shows is read from the request
// router afresh at each evaluation: when a setting the router reads changes, when the phase of this
// computer's runtime changes, when the pointer comes or goes, and at every opening of the menu (the
// router's refusal of a proof is not observable, so it shows at the next evaluation). Choices are
// written through the chat session controller (the private cloud) or the settings store ("Local");
// the menu keeps no logic of its own.
class ChatModeMenu final : public QAbstractButton {
    Q_OBJECT

public:
    // What one evaluation read from the router.
    struct Reading {
        bool usesPrivateCloud = false;
        PrivateCloudStatus status;
        std::optional<QString> privateCloudNotice;
        QString statusLine;
        std::optional<PrivacyNotice> privacyNotice;
        bool isConfigured = false;
        // Why this computer's runtime failed, while the chat goes to it (its own address, the
        // private cloud off); nothing otherwise.
        std::optional<QString> localRuntimeFailure;
    };

    ChatModeMenu(ChatViewModel& chat, AIRequestRouter& router, SettingsStore& settings, QWidget* parent = nullptr);
    ~ChatModeMenu() override;

    // Opens the AI settings; unset, the menu offers no set-up entry.
    void setOpenAISettings(std::function<void()> action);

    // Reads the router now and shows what it read.
    Reading evaluate();
    const Reading& reading() const { return m_reading; }
    // The tooltip of a reading.
    static QString explainer(const Reading& reading);
    // The tooltip past the status line and the runtime's failure, which the accessible name holds:
    // the accessible description.
    static QString explainerBeyondName(const Reading& reading);
    // "Private cloud" or "Local".
    static QString modeName(const Reading& reading);

    ChatModeLabel& label() const { return *m_label; }
    bool isHovered() const { return m_hovered; }

    // Evaluates, rebuilds the menu from that reading and opens it under the control (from the
    // keyboard or a screen reader's press, on its first item); the open menu until it closes.
    QMenu* openMenu();
    QMenu* menu() const { return m_menu.data(); }
    // Builds the menu's items from a reading into `menu`.
    void fillMenu(QMenu& menu, const Reading& reading);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hitButton(const QPoint& position) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setHovered(bool hovered);
    // Evaluates again whenever `runtime` (the router's runtime on this computer) changes its phase.
    void observe(LocalModelService* runtime);
    void chooseLocal();
    void choosePrivateCloud();

    QPointer<ChatViewModel> m_chat;
    QPointer<AIRequestRouter> m_router;
    QPointer<SettingsStore> m_settings;
    QPointer<LocalModelService> m_observedRuntime;
    std::function<void()> m_openAISettings;
    ChatModeLabel* m_label;
    QPointer<QMenu> m_menu;
    Reading m_reading;
    bool m_hovered = false;
    // The focus ring shows only for focus that came from the keyboard.
    bool m_keyboardFocus = false;
};
