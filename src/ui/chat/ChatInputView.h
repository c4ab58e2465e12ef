#pragma once

#include "app/ChatTextSize.h"
#include "chat/ChatViewModel.h"
#include "support/Clock.h"
#include "ui/chat/GhostHoverTimer.h"

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <chrono>
#include <optional>

class ComposerAttachmentChip;
class ComposerGhostToggle;
class ComposerListeningIndicator;
class ComposerSendButton;
class ComposerTextField;
class ComposerTextView;
class ComposerVoiceButton;
class GhostModeHoverCard;
class ImagePasteCatcher;
class FileChooserPlace;
class QFileDialog;
class QGraphicsOpacityEffect;
class QMenu;
class QMessageBox;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class SettingsStore;
class SymbolButton;

// The composer at the foot of the chat window: the user writes or speaks a message, adds something
// to it and sends it, or stops the reply that runs. It holds no chat logic: it shows the chat
// controller's state, binds the message field to the controller's draft and calls the controller.
//
// Top to bottom: while something is attached, the attachment chip and the quick-action row; while
// voice input is on, the listening row; then the main row of the Ghost toggle, the attach menu, the
// text field and the voice and send-or-stop controls, all level with the field's bottom edge. Resting
// the pointer on the Ghost toggle for 0.4 seconds brings up the Ghost explainer card above the
// composer's leading corner; a Ctrl-V with an image on the clipboard attaches the image.
//
// Times (the press on the voice control, the hover delay) come from `clock`.
class ChatInputView final : public QWidget {
    Q_OBJECT

public:
    // A press on the voice control at least this long is push-to-talk: recording stops at release.
    static constexpr std::chrono::milliseconds pushToTalkPress{350};
    // How long the pointer rests on the Ghost toggle before its explainer comes up.
    static constexpr std::chrono::milliseconds ghostHoverDelay{400};
    // The space between the explainer card's bottom edge and the composer's bottom-leading corner.
    static constexpr int ghostCardLift = 34;
    static constexpr int verticalPadding = 10;

    ChatInputView(ChatViewModel& viewModel, SettingsStore& settings, Clock& clock = Clock::system(),
                  QWidget* parent = nullptr);
    ~ChatInputView() override;

    // The text size of the placeholder and the field: 13, 14.5 or 16 points.
    static double fontSize(ChatTextSize size);
    // What the document picker offers: plain text, PDF, RTF, Markdown, then the image types.
    static QStringList fileImporterNameFilters();

    // The Ghost explainer: shown after the hover delay, or kept up by the pinned-open flag
    // (GhostExplainerPinnedOpenKey) of a host.
    bool showsGhostExplainer() const { return m_showsGhostExplainer; }
    bool isGhostExplainerPresented() const { return m_ghostCardPresented; }
    // Stops a pending hover delay and puts the card away.
    void hideGhostExplainer();
    // Reads the pinned-open flag again (a host that changes it after the composer is shown).
    void refreshGhostExplainer();

    // Opens the document picker (the menu's "Attach a Document or Image…").
    void showFileImporter();

    // The parts, for the chat panel's focus handling, tests and the view gallery.
    ComposerTextView* textView() const;
    ComposerTextField* textField() const { return m_textField; }
    ComposerGhostToggle* ghostToggle() const { return m_ghostToggle; }
    SymbolButton* attachButton() const { return m_attachButton; }
    QMenu* attachMenu() const { return m_attachMenu; }
    ComposerVoiceButton* voiceButton() const { return m_voiceButton; }
    ComposerSendButton* sendButton() const { return m_sendButton; }
    ComposerAttachmentChip* attachmentChip() const { return m_chip; }
    QScrollArea* quickActionRow() const { return m_quickActions; }
    QList<QPushButton*> quickActionButtons() const { return m_quickActionButtons; }
    ComposerListeningIndicator* listeningIndicator() const { return m_listening; }
    GhostModeHoverCard* ghostCard() const;
    QMessageBox* ghostModeOffAlert() const;
    QFileDialog* fileImporter() const;
    // Where the file chooser opens: the home folder, then the folder of the file attached last with
    // it, for the session (shared by every composer).
    static FileChooserPlace& fileImporterPlace();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildMainRow();
    void buildAttachMenu();
    void buildQuickActions();

    void refreshText();
    void refreshSendControl();
    void refreshAttachment();
    void refreshVoice();
    void refreshAttachMenu();
    void refreshGhost();
    void refreshGhostModeOffAlert();
    void applyTextSize();

    bool submit();
    bool escape();
    void micPressBegan();
    void micPressEnded();
    void ghostToggleClicked();
    void ghostHoverEntered();
    void setShowsGhostExplainer(bool shows);
    void presentGhostCard(bool present, bool animated);
    void placeGhostCard();

    ChatViewModel* m_viewModel;
    SettingsStore* m_settings;
    Clock* m_clock;

    ComposerAttachmentChip* m_chip = nullptr;
    QScrollArea* m_quickActions = nullptr;
    QList<QPushButton*> m_quickActionButtons;
    ComposerListeningIndicator* m_listening = nullptr;
    ComposerGhostToggle* m_ghostToggle = nullptr;
    SymbolButton* m_attachButton = nullptr;
    QMenu* m_attachMenu = nullptr;
    QAction* m_lookAction = nullptr;
    ComposerTextField* m_textField = nullptr;
    ComposerVoiceButton* m_voiceButton = nullptr;
    ComposerSendButton* m_sendButton = nullptr;
    ImagePasteCatcher* m_pasteCatcher = nullptr;

    // The Ghost explainer: the card lies over the window, above the composer.
    bool m_showsGhostExplainer = false;
    bool m_ghostCardPresented = false;
    // Whether the composer last showed a Ghost chat; none before its first look.
    std::optional<bool> m_shownGhost;
    GhostHoverTimer m_ghostHoverTimer;
    QPointer<GhostModeHoverCard> m_ghostCard;
    QGraphicsOpacityEffect* m_ghostCardOpacity = nullptr;
    QPropertyAnimation* m_ghostCardFade = nullptr;

    // The press on the voice control.
    std::optional<Clock::Instant> m_micPressBegan;
    bool m_micPressStartedWhileRecording = false;

    QPointer<QMessageBox> m_ghostOffAlert;
    QPointer<QFileDialog> m_fileImporter;
    // The attachment last said to a screen reader; said once as its chip appears.
    QUuid m_announcedAttachment;
};
