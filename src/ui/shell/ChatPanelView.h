#pragma once

#include <QtGui/QKeySequence>

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QStringList>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class AppState;
class ChatHistorySidebar;
class ChatMessage;
class ChatInputView;
class ChatTranscriptView;
class ChatViewModel;
class CompanionGreetingView;
class CompanionSpeechBubble;
class ErrorBannerView;
class EscapeKeyCatcher;
class MainWindowBackground;
class MemoryReceiptBar;
class QMessageBox;
class QVariantAnimation;
class QMimeData;
class QVBoxLayout;
class TitleBarRow;
class ApprovalCardSlot;
class ToolApprovalCard;

// The whole content of the main window while the chat session controller exists: the title row,
// the conversation sidebar (docked beside the chat when the window leaves the chat at least
// 440 points, a drawer over a dimmed chat when it does not), the transcript or the companion's
// greeting for an empty chat, and the composer area with the memory receipts, the tool-approval
// card and the error banner above the composer. It also owns three behaviours: a file dropped on
// the window is attached, Escape cancels voice input or closes the drawer, and leaving a Ghost
// chat that holds messages asks whether to drop or keep it.
//
// All logic lives in the chat session controller and the application state: the panel reads their
// state whenever it changes and calls their operations; it keeps nothing of its own beyond the
// drop highlight.
class ChatPanelView final : public QWidget {
    Q_OBJECT

public:
    // What the panel asks of the application around it.
    struct Actions {
        std::function<void()> openSettings;
        // "Quit and Reopen Lumaret" of the error banner.
        std::function<void()> relaunch;
        // The keys of the menus' New Chat and Settings items, shown beside the sidebar's rows.
        QKeySequence newChatKeys;
        QKeySequence settingsKeys;
    };

    enum class SidebarLayout { hidden, docked, drawer };

    static constexpr int sidebarWidth = 248;
    // A docked sidebar must leave the chat at least this wide; narrower panels use the drawer.
    static constexpr int minimumChatWidth = 440;
    static constexpr int composerMaximumWidth = 900;
    static constexpr int composerSidePadding = 24;
    static constexpr int composerBottomPadding = 8;
    static constexpr int transcriptColumnWidth = 760;
    static constexpr int largeGreetingHeight = 132;
    static constexpr int smallGreetingHeight = 72;
    static constexpr int bubbleLeading = 16;
    static constexpr int bubbleDrop = 42;

    ChatPanelView(AppState& state, ChatViewModel& chat, Actions actions = {}, QWidget* parent = nullptr);
    ~ChatPanelView() override;

    // Whether a panel this wide shows an open sidebar as a drawer.
    static bool isNarrow(int panelWidth) { return panelWidth - sidebarWidth < minimumChatWidth; }
    // The first local file among dropped URLs; nothing when none is a file.
    static std::optional<QUrl> firstFileURL(const QList<QUrl>& urls);
    // The greeting's companion height for the height it has: the large one when it fits.
    static int greetingHeightFor(int availableHeight);

    SidebarLayout sidebarLayout() const;
    // How far the sidebar has slid in: 1 when open, 0 when closed, in between while it moves.
    double sidebarPresence() const { return m_presence; }
    // The slide that runs after the sidebar was opened or closed; null when it moved at once.
    QVariantAnimation* sidebarSlide() const { return m_slide; }
    bool isDropTargeted() const { return m_isDropTargeted; }

    // Escape in the panel's window: whether the panel used it.
    bool handleEscape();
    // What a screen reader hears when the sidebar opens or closes.
    static QString sidebarShownText();
    static QString sidebarHiddenText();
    // What a screen reader hears when a new chat or a new Ghost chat opens.
    static QString newChatText();
    static QString newGhostChatText();
    // Said when an approval card goes because nobody answered it in time (`label` is the card's).
    static QString approvalExpiredText(const QString& label);
    // Closes the sidebar (stores the setting) when it is open.
    void closeSidebar();
    // A drop of `urls`: attaches the first file; whether the drop was taken.
    bool dropURLs(const QList<QUrl>& urls);

    // The parts, for tests and the view gallery.
    TitleBarRow* titleRow() const { return m_titleRow; }
    ChatHistorySidebar* sidebar() const { return m_sidebar; }
    QWidget* sidebarFrame() const { return m_sidebarFrame; }
    QWidget* dimmingLayer() const { return m_dimming; }
    QWidget* chatColumn() const { return m_column; }
    ChatTranscriptView* transcript() const;
    CompanionGreetingView* greeting() const;
    MemoryReceiptBar* receiptBar() const { return m_receipts; }
    ToolApprovalCard* approvalCard() const;
    // The card's place, which slides it in and out.
    ApprovalCardSlot* approvalSlot() const { return m_approvalSlot; }
    ErrorBannerView* banner() const { return m_banner; }
    ChatInputView* composer() const { return m_composer; }
    QWidget* composerArea() const { return m_composerColumn; }
    CompanionSpeechBubble* companionBubble() const { return m_bubble; }
    QMessageBox* ghostDepartureAlert() const;
    MainWindowBackground* background() const { return m_background; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildSidebar();
    void buildColumn();
    void buildComposerArea();
    void placeArea();
    void sidebarToggled();
    void placeOverlays();
    // Puts the companion's speech bubble below the title row, beside the sidebar when it shows.
    void placeBubble();
    void refreshContent();
    void refreshGreeting();
    void refreshApproval();
    void refreshReceiptSpacing();
    void refreshGhostDeparture();
    void refreshBubble();
    // Says the bubble's words once while it shows them, when the window is on screen and a window of
    // this application is active; words that came with none active are said when this window is.
    void sayBubble();
    void sayHeldBubbleOnceFocusSettles();
    // Follows the ability logs of the open chat's messages; says each failed ability's line as it
    // appears ("Couldn't read example.com").
    void followAbilityLogs();
    void sayFailedAbilities(ChatMessage* message);
    // Says "New Ghost chat" once for each Ghost chat that opens.
    void sayNewGhostChat();
    void followSettings();
    void setDropTargeted(bool targeted);
    void openConversation(const QUuid& id);
    void newChat();
    void openSettings();
    void openAISettings();

    QPointer<AppState> m_state;
    QPointer<ChatViewModel> m_chat;
    Actions m_actions;
    bool m_isDropTargeted = false;
    double m_presence = 0;
    QVariantAnimation* m_slide = nullptr;

    MainWindowBackground* m_background = nullptr;
    TitleBarRow* m_titleRow = nullptr;
    QWidget* m_area = nullptr;
    QWidget* m_sidebarFrame = nullptr;
    ChatHistorySidebar* m_sidebar = nullptr;
    QWidget* m_dimming = nullptr;
    QWidget* m_column = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QPointer<ChatTranscriptView> m_transcript;
    QPointer<CompanionGreetingView> m_greeting;
    QWidget* m_composerColumn = nullptr;
    QWidget* m_receiptSlot = nullptr;
    MemoryReceiptBar* m_receipts = nullptr;
    ApprovalCardSlot* m_approvalSlot = nullptr;
    QPointer<ToolApprovalCard> m_approvalCard;
    ErrorBannerView* m_banner = nullptr;
    ChatInputView* m_composer = nullptr;
    // The message field takes the keyboard the first time the panel is shown.
    bool m_shownOnce = false;
    CompanionSpeechBubble* m_bubble = nullptr;
    // The bubble's words last said; empty while it shows nothing.
    QString m_bubbleSaid;
    // A screen glance is taking its picture: the windows step aside for it and come back, and a
    // screen reader drops what it is saying when they go. The bubble's words wait until they are
    // back and the keyboard's place has been said.
    bool m_bubbleWaitsForCapture = false;
    bool m_bubbleHeldForCapture = false;
    // The open chat's ability log lines as last seen, by message.
    QHash<QUuid, QStringList> m_abilityLines;
    QMetaObject::Connection m_abilityLogChanges;
    // The Ghost chat last said as new.
    QUuid m_ghostSaid;
    QWidget* m_dropOutline = nullptr;
    EscapeKeyCatcher* m_escape = nullptr;
    QPointer<QMessageBox> m_ghostAlert;
    QUuid m_ghostAlertID;
};
