#include "ui/chat/ChatInputView.h"

#include "app/SettingsStore.h"
#include "support/Constants.h"
#include "ui/chat/ComposerAttachmentChip.h"
#include "ui/chat/ComposerGhostToggle.h"
#include "ui/chat/ComposerListeningIndicator.h"
#include "ui/chat/ComposerSendButton.h"
#include "ui/chat/ComposerTextField.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/chat/ComposerVoiceButton.h"
#include "ui/chat/GhostExplainerPinnedOpenKey.h"
#include "ui/chat/GhostModeHoverCard.h"
#include "ui/style/BusyButton.h"
#include "ui/style/FileChooserPlace.h"
#include "ui/style/KeyboardMenu.h"
#include "ui/chat/ImagePasteCatcher.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/MessageBoxTitle.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SymbolButton.h"
#include "voice/SpeechRecognitionService.h"

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int stackSpacing = 6;
constexpr int rowSpacing = 8;
constexpr int trailingSpacing = 5;
constexpr int controlSide = 28;

QString displayName() { return QString::fromUtf16(Constants::displayName); }

}  // namespace

ChatInputView::ChatInputView(ChatViewModel& viewModel, SettingsStore& settings, Clock& clock, QWidget* parent)
    : QWidget(parent), m_viewModel(&viewModel), m_settings(&settings), m_clock(&clock)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    stack->setSpacing(stackSpacing);

    m_chip = new ComposerAttachmentChip(this);
    // The chip goes with its file: the keyboard goes to the message field, and the file's going is said.
    connect(m_chip, &ComposerAttachmentChip::removeRequested, this, [this] {
        const std::optional<ImportedAttachment>& attachment = m_viewModel->pendingAttachment();
        const QString name = attachment ? attachment->filename : QString();
        BusyButton& busy = BusyButton::of(*m_chip->removeButton());
        busy.start();
        m_viewModel->setPendingAttachment(std::nullopt);
        const bool removed = !m_viewModel->pendingAttachment().has_value();
        busy.finish(removed && !name.isEmpty() ? u"Removed "_s + name + u"."_s : QString(), textView());
    });
    stack->addWidget(m_chip);
    buildQuickActions();
    stack->addWidget(m_quickActions);

    m_listening = new ComposerListeningIndicator(this);
    stack->addWidget(m_listening);

    buildMainRow();

    // Behind the whole composer: Ctrl-V with an image alone on the clipboard attaches the image.
    m_pasteCatcher = new ImagePasteCatcher(*this, [this] { return m_viewModel->pasteImage(); }, this);

    ComposerTextView* text = textView();
    text->setOnSubmit([this] { return submit(); });
    text->setOnEscape([this] { return escape(); });
    text->setOnFilePaste([this](const QUrl& file) { return m_viewModel->attachDocument(file); });
    connect(text, &ComposerTextView::textEdited, this, [this](const QString& edited) {
        m_viewModel->setDraft(edited);
    });

    connect(m_viewModel, &ChatViewModel::draftChanged, this, [this] {
        refreshText();
        refreshSendControl();
    });
    connect(m_viewModel, &ChatViewModel::isRespondingChanged, this, &ChatInputView::refreshSendControl);
    connect(m_viewModel, &ChatViewModel::pendingAttachmentChanged, this, [this] {
        refreshAttachment();
        refreshSendControl();
    });
    connect(m_viewModel, &ChatViewModel::isRecordingVoiceChanged, this, &ChatInputView::refreshVoice);
    SpeechRecognitionService& speech = m_viewModel->speech();
    connect(&speech, &SpeechRecognitionService::isEngineLiveChanged, this, &ChatInputView::refreshVoice);
    connect(&speech, &SpeechRecognitionService::partialTranscriptChanged, this, &ChatInputView::refreshVoice);
    connect(m_viewModel, &ChatViewModel::isGlancingAtScreenChanged, this, &ChatInputView::refreshAttachMenu);
    for (auto signal : {&ChatViewModel::ghostChanged, &ChatViewModel::currentConversationChanged,
                        &ChatViewModel::messagesChanged, &ChatViewModel::ghostSaveWhenTurnEndsChanged})
        connect(m_viewModel, signal, this, &ChatInputView::refreshGhost);
    connect(m_viewModel, &ChatViewModel::pendingGhostModeOffChanged, this, &ChatInputView::refreshGhostModeOffAlert);
    // A new chat is one to type in, as a Ghost chat is: the keyboard goes to the message field,
    // wherever it was (the sidebar's list or its New Chat row).
    connect(m_viewModel, &ChatViewModel::newConversationStarted, this,
            [this] { textView()->setFocus(Qt::OtherFocusReason); });
    connect(m_settings, &SettingsStore::chatTextSizeChanged, this, &ChatInputView::applyTextSize);

    applyTextSize();
    refreshText();
    refreshSendControl();
    refreshAttachment();
    refreshVoice();
    refreshAttachMenu();
    refreshGhost();
    refreshGhostModeOffAlert();
}

ChatInputView::~ChatInputView()
{
    m_ghostHoverTimer.cancel();
    // The card lies over the window, not inside the composer.
    GhostModeHoverCard* const card = m_ghostCard.data();
    if (card && card->parent() != this)
        delete card;
    // The file chooser and the Ghost alert belong to the window, not to the composer: they must not
    // stay open (over the lock curtain, say) for a composer that is gone.
    for (QDialog* dialog : {static_cast<QDialog*>(m_fileImporter.data()), static_cast<QDialog*>(m_ghostOffAlert.data())}) {
        if (dialog) {
            dialog->hide();
            dialog->deleteLater();
        }
    }
}

void ChatInputView::buildMainRow()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(rowSpacing);
    row->setContentsMargins(0, 0, 0, 0);

    m_ghostToggle = new ComposerGhostToggle(this);
    connect(m_ghostToggle, &QAbstractButton::clicked, this, &ChatInputView::ghostToggleClicked);
    connect(m_ghostToggle, &ComposerGhostToggle::hoverEntered, this, &ChatInputView::ghostHoverEntered);
    connect(m_ghostToggle, &ComposerGhostToggle::hoverLeft, this, &ChatInputView::hideGhostExplainer);
    row->addWidget(m_ghostToggle, 0, Qt::AlignBottom);

    m_attachButton = new SymbolButton(u"plus.circle"_s, controlSide, 15, this);
    m_attachButton->setWeight(SymbolImages::Weight::medium);
    m_attachButton->setToolTip(u"Give "_s + displayName() + u" something to work with"_s);
    m_attachButton->setAccessibleName(u"Add context"_s);
    buildAttachMenu();
    KeyboardMenu::followPresses(*m_attachButton);
    connect(m_attachButton, &QAbstractButton::clicked, this, [this] {
        // Opened from the keyboard (or by a screen reader's press), the menu starts on its first
        // item, which a screen reader says; the mouse opens it with none, as Qt does.
        if (KeyboardMenu::clickFromKeyboard(*m_attachButton))
            KeyboardMenu::startOnFirstItem(*m_attachMenu);
        // A pull-down: the menu opens above the button, where the window has room.
        const QSize menu = m_attachMenu->sizeHint();
        m_attachMenu->popup(m_attachButton->mapToGlobal(QPoint(0, -menu.height())));
    });
    row->addWidget(m_attachButton, 0, Qt::AlignBottom);

    m_textField = new ComposerTextField(this);
    row->addWidget(m_textField, 1, Qt::AlignBottom);

    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(trailingSpacing);
    trailing->setContentsMargins(0, 0, 0, 0);
    m_voiceButton = new ComposerVoiceButton(this);
    connect(m_voiceButton, &ComposerVoiceButton::pressBegan, this, &ChatInputView::micPressBegan);
    connect(m_voiceButton, &ComposerVoiceButton::pressEnded, this, &ChatInputView::micPressEnded);
    trailing->addWidget(m_voiceButton, 0, Qt::AlignBottom);
    m_sendButton = new ComposerSendButton(this);
    connect(m_sendButton, &QAbstractButton::clicked, this, [this] {
        if (m_sendButton->role() == ComposerSendButton::Role::stop)
            m_viewModel->stopResponding();
        else
            m_viewModel->send();
    });
    trailing->addWidget(m_sendButton, 0, Qt::AlignBottom);
    row->addLayout(trailing);

    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void ChatInputView::buildAttachMenu()
{
    m_attachMenu = new QMenu(this);
    QAction* attach = m_attachMenu->addAction(u"Attach a Document or Image\u2026"_s);
    connect(attach, &QAction::triggered, this, &ChatInputView::showFileImporter);
    m_lookAction = m_attachMenu->addAction(u"Look at My Screen"_s);
    connect(m_lookAction, &QAction::triggered, this, [this] { m_viewModel->beginScreenGlance(false); });
    QAction* copied = m_attachMenu->addAction(u"Use What I Copied"_s);
    connect(copied, &QAction::triggered, this, [this] {
        if (!m_viewModel->pasteImage())
            m_viewModel->askAboutClipboard();
    });
}

void ChatInputView::buildQuickActions()
{
    m_quickActions = new QScrollArea(this);
    m_quickActions->setFrameShape(QFrame::NoFrame);
    m_quickActions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_quickActions->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_quickActions->setWidgetResizable(true);
    m_quickActions->viewport()->setAutoFillBackground(false);
    // The row's buttons take the focus themselves; the strip around them is no stop of its own.
    m_quickActions->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(stackSpacing);
    for (const ChatViewModel::QuickAction action : ChatViewModel::allQuickActions()) {
        auto* button = new QPushButton(ChatViewModel::rawValue(action), content);
        button->setFont(DesignTokens::font(DesignTokens::TextStyle::footnote));
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QPushButton::clicked, this, [this, action] { m_viewModel->runQuickAction(action); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_quickActionButtons.append(button);
    }
    row->addStretch(1);
    m_quickActions->setWidget(content);
    m_quickActions->setFixedHeight(content->sizeHint().height());
    m_quickActions->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ComposerTextView* ChatInputView::textView() const { return m_textField->textView(); }

GhostModeHoverCard* ChatInputView::ghostCard() const { return m_ghostCard; }

QMessageBox* ChatInputView::ghostModeOffAlert() const { return m_ghostOffAlert; }

QFileDialog* ChatInputView::fileImporter() const { return m_fileImporter; }

FileChooserPlace& ChatInputView::fileImporterPlace()
{
    static FileChooserPlace place;
    return place;
}

double ChatInputView::fontSize(ChatTextSize size) { return bodyPointSize(size); }

QStringList ChatInputView::fileImporterNameFilters()
{
    // Plain text, PDF, RTF and Markdown, then PNG, JPEG, TIFF, GIF, HEIC, WebP and BMP, in lower and
    // upper case (file names on this system are case-sensitive).
    const QStringList extensions{u"txt"_s,  u"pdf"_s, u"rtf"_s,  u"md"_s,   u"markdown"_s, u"png"_s,
                                 u"jpg"_s,  u"jpeg"_s, u"jpe"_s, u"tif"_s,  u"tiff"_s,     u"gif"_s,
                                 u"heic"_s, u"heif"_s, u"webp"_s, u"bmp"_s};
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << u"*."_s + extension << u"*."_s + extension.toUpper();
    return {u"Documents and images ("_s + patterns.join(u' ') + u')'};
}

void ChatInputView::showFileImporter()
{
    if (m_fileImporter) {
        m_fileImporter->raise();
        m_fileImporter->activateWindow();
        return;
    }
    QFileDialog* dialog = fileImporterPlace().makeChooser(window(), u"Attach a Document or Image"_s);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(fileImporterNameFilters());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const QList<QUrl> picked = dialog->selectedUrls();
        if (picked.isEmpty())
            return;
        // A file chosen is one to write about: the keyboard goes to the message field once the
        // window is back, rather than to the Add button the chooser was opened from.
        textView()->setFocus(Qt::OtherFocusReason);
        if (picked.first().isLocalFile())
            fileImporterPlace().remember(picked.first().toLocalFile());
        m_viewModel->attachDocument(picked.first());
    });
    m_fileImporter = dialog;
    dialog->open();
}

void ChatInputView::refreshText()
{
    const QString draft = m_viewModel->draft();
    textView()->setText(draft);
    m_textField->setPlaceholderShown(draft.isEmpty());
}

void ChatInputView::refreshSendControl()
{
    // Stop turning into a Send with nothing to send disables the control; the keyboard, when it was
    // there, goes first to the message field, where the work goes on, rather than wherever a disabled
    // control's focus would fall.
    const bool responding = m_viewModel->isResponding();
    if (!responding && !m_viewModel->canSend() && m_sendButton->hasFocus())
        textView()->setFocus(Qt::OtherFocusReason);
    m_sendButton->setState(responding ? ComposerSendButton::Role::stop : ComposerSendButton::Role::send,
                           m_viewModel->canSend());
}

void ChatInputView::refreshAttachment()
{
    const std::optional<ImportedAttachment>& attachment = m_viewModel->pendingAttachment();
    if (attachment) {
        m_chip->setAttachment(*attachment);
        if (attachment->id != m_announcedAttachment)
            ScreenReaderAnnouncer::announce(this, ComposerAttachmentChip::announcementOf(*attachment));
    }
    m_announcedAttachment = attachment ? attachment->id : QUuid();
    // Removing the attachment from its own button leaves the keyboard in the message field.
    if (!attachment && m_chip->isAncestorOf(QApplication::focusWidget()))
        textView()->setFocus(Qt::OtherFocusReason);
    m_chip->setVisible(attachment.has_value());
    m_quickActions->setVisible(attachment.has_value());
}

void ChatInputView::refreshVoice()
{
    const bool recording = m_viewModel->isRecordingVoice();
    m_voiceButton->setRecording(recording);
    // "Getting ready…" until the push-to-talk audio runs, then the words heard so far.
    const SpeechRecognitionService& speech = m_viewModel->speech();
    m_listening->setState(speech.isEngineLive(), speech.partialTranscript());
    m_listening->setVisible(recording);
}

void ChatInputView::refreshAttachMenu()
{
    const bool glancing = m_viewModel->isGlancingAtScreen();
    m_attachButton->setSymbol(glancing ? u"eye.fill"_s : u"plus.circle"_s);
    m_lookAction->setEnabled(!glancing);
}

void ChatInputView::refreshGhost()
{
    const ChatViewModel::GhostExplainer explainer = m_viewModel->ghostExplainer();
    const bool ghost = m_viewModel->isGhost();
    // A Ghost chat that just opened (the command, the tray or the toggle) is one to type in: the
    // keyboard goes to the message field, wherever it was.
    if (ghost && m_shownGhost.has_value() && !*m_shownGhost)
        textView()->setFocus(Qt::OtherFocusReason);
    m_shownGhost = ghost;
    m_ghostToggle->setGhost(ghost);
    m_ghostToggle->setAvailable(m_viewModel->canStartGhostChat());
    m_ghostToggle->setAccessibleName(explainer.title);
    m_ghostToggle->setAccessibleDescription(explainer.body + u' ' + explainer.stateLine);
    if (m_ghostCard)
        m_ghostCard->setExplainer(explainer);
    if (m_ghostCardPresented)
        placeGhostCard();
}

void ChatInputView::refreshGhostModeOffAlert()
{
    const std::optional<ChatViewModel::GhostModeOffQuestion> question = m_viewModel->pendingGhostModeOff();
    if (!question) {
        if (QPointer<QMessageBox> open = m_ghostOffAlert) {
            m_ghostOffAlert = nullptr;
            open->done(QDialog::Rejected);
        }
        return;
    }
    if (m_ghostOffAlert)
        return;
    auto* alert = new QMessageBox(window());
    alert->setIcon(QMessageBox::Question);
    alert->setWindowTitle(u"Turn off Ghost mode?"_s);
    alert->setText(u"Turn off Ghost mode?"_s);
    alert->setInformativeText(u"This chat becomes a normal chat: it is saved on this computer, encrypted, and appears in "
                              u"your sidebar. Nothing is sent anywhere by saving it."_s);
    QPushButton* save = alert->addButton(u"Save This Chat"_s, QMessageBox::AcceptRole);
    QPushButton* stay = alert->addButton(u"Stay in Ghost Mode"_s, QMessageBox::RejectRole);
    alert->setDefaultButton(save);
    alert->setEscapeButton(stay);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::buttonClicked, this, [this, save, stay, asked = *question](QAbstractButton* button) {
        if (button == save)
            m_viewModel->keepGhostChat(asked);
        else if (button == stay)
            m_viewModel->stayInGhostMode();
    });
    // However the alert closes, the question is gone.
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (m_ghostOffAlert == alert)
            m_ghostOffAlert = nullptr;
        m_viewModel->dismissGhostModeOff();
    });
    m_ghostOffAlert = alert;
    MessageBoxTitle::keepWhole(*alert);
    alert->open();
}

void ChatInputView::applyTextSize()
{
    textView()->setFontSize(fontSize(m_settings->chatTextSize()));
    m_textField->update();
}

bool ChatInputView::submit()
{
    if (m_viewModel->canSend())
        m_viewModel->send();
    // Handled either way: Return never puts a line break into the message.
    return true;
}

bool ChatInputView::escape()
{
    if (m_viewModel->isRecordingVoice())
        m_viewModel->cancelVoiceInput();
    return true;
}

void ChatInputView::micPressBegan()
{
    // Only the start of a press counts.
    if (m_micPressBegan)
        return;
    m_micPressBegan = m_clock->monotonicNow();
    m_micPressStartedWhileRecording = m_viewModel->isRecordingVoice();
    if (!m_micPressStartedWhileRecording)
        m_viewModel->beginVoiceInput();
}

void ChatInputView::micPressEnded()
{
    const Clock::Duration elapsed =
        m_micPressBegan ? std::chrono::duration_cast<Clock::Duration>(m_clock->monotonicNow() - *m_micPressBegan)
                        : Clock::Duration::zero();
    // A click while recording stops it; a short click while idle leaves it running; a held press
    // stops at release.
    if (m_micPressStartedWhileRecording || elapsed >= pushToTalkPress)
        m_viewModel->endVoiceInput();
    m_micPressBegan.reset();
}

void ChatInputView::ghostToggleClicked()
{
    hideGhostExplainer();
    // An unavailable toggle only puts the card away.
    if (m_viewModel->canStartGhostChat())
        m_viewModel->setGhostMode(!m_viewModel->isGhost());
}

void ChatInputView::ghostHoverEntered()
{
    m_ghostHoverTimer.cancel();
    m_ghostHoverTimer.task = m_clock->startTimer(ghostHoverDelay, [this] {
        if (!m_showsGhostExplainer)
            setShowsGhostExplainer(true);
    });
}

void ChatInputView::hideGhostExplainer()
{
    m_ghostHoverTimer.cancel();
    if (m_showsGhostExplainer)
        setShowsGhostExplainer(false);
}

void ChatInputView::refreshGhostExplainer()
{
    presentGhostCard(m_showsGhostExplainer || GhostExplainerPinnedOpenKey::read(*this), false);
}

void ChatInputView::setShowsGhostExplainer(bool shows)
{
    m_showsGhostExplainer = shows;
    // Only the hover's changes fade; a card kept up by its host simply stands there.
    presentGhostCard(m_showsGhostExplainer || GhostExplainerPinnedOpenKey::read(*this), true);
}

void ChatInputView::presentGhostCard(bool present, bool animated)
{
    if (present == m_ghostCardPresented)
        return;
    m_ghostCardPresented = present;
    // The card belongs to the window, which may delete it: the handle is read once here.
    GhostModeHoverCard* card = m_ghostCard.data();
    if (!card) {
        card = new GhostModeHoverCard(window());
        m_ghostCard = card;
        m_ghostCardOpacity = new QGraphicsOpacityEffect(card);
        card->setGraphicsEffect(m_ghostCardOpacity);
        m_ghostCardFade = new QPropertyAnimation(m_ghostCardOpacity, "opacity", card);
        m_ghostCardFade->setDuration(DesignTokens::quickSpring().durationMs());
        m_ghostCardFade->setEasingCurve(DesignTokens::quickSpring().easing());
        connect(m_ghostCardFade, &QAbstractAnimation::finished, card, [this, card] {
            if (!m_ghostCardPresented)
                card->hide();
        });
    } else if (card->parentWidget() != window()) {
        card->setParent(window());
    }
    m_ghostCardFade->stop();
    m_ghostCardFade->setStartValue(card->isVisible() ? m_ghostCardOpacity->opacity() : 0.0);
    m_ghostCardFade->setEndValue(present ? 1.0 : 0.0);
    if (present) {
        card->setExplainer(m_viewModel->ghostExplainer());
        placeGhostCard();
        card->show();
        card->raise();
    }
    if (!animated) {
        m_ghostCardOpacity->setOpacity(present ? 1.0 : 0.0);
        card->setVisible(present);
    } else if (card->isVisible()) {
        m_ghostCardFade->start();
    }
}

void ChatInputView::placeGhostCard()
{
    GhostModeHoverCard* const card = m_ghostCard.data();
    if (!card)
        return;
    card->resize(card->sizeHint());
    // The card's bottom-leading corner floats ghostCardLift above the stack's bottom-leading corner.
    const QPoint anchor = mapTo(window(), QPoint(0, height() - verticalPadding));
    const int bottom = anchor.y() - ghostCardLift;
    const int margin = GhostModeHoverCard::shadowMargin;
    card->move(anchor.x() - margin, bottom - (card->height() - margin));
}

void ChatInputView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_ghostCardPresented)
        placeGhostCard();
}

void ChatInputView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_ghostCardPresented)
        placeGhostCard();
}

void ChatInputView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshGhostExplainer();
}

void ChatInputView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    hideGhostExplainer();
    if (m_ghostCard && m_ghostCardPresented) {
        m_ghostCardPresented = false;
        m_ghostCard->hide();
    }
}
