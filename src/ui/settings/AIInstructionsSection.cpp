#include "ui/settings/AIInstructionsSection.h"

#include "agent/SystemPromptStore.h"
#include "appstate/SettingsViewModel.h"
#include "store/AppLockService.h"
#include "support/Constants.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

AIInstructionsSection::AIInstructionsSection(SystemPromptStore& store, AppLockService& lock, QWidget* parent)
    : QWidget(parent), m_store(store), m_lock(lock)
{
    setObjectName(u"aiInstructionsSection"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(u"instructionsEditor"_s);
    m_editor->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    m_editor->setFixedHeight(90);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    m_editor->setPlainText(m_store.prompt());
    m_editor->setAccessibleName(u"Instructions"_s);
    // Tab leaves the field, as in every other form field; the instructions have no use for tabs.
    m_editor->setTabChangesFocus(true);
    // The built-in instructions show behind the editor while it holds nothing of the user's own;
    // clicks go through to the editor.
    auto* behind = new QVBoxLayout(m_editor->viewport());
    behind->setContentsMargins(5, 1, 5, 1);
    m_placeholder = new QLabel(Constants::defaultSystemPrompt());
    m_placeholder->setObjectName(u"instructionsPlaceholder"_s);
    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setWordWrap(true);
    m_placeholder->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Inside the editor's viewport a label draws with the Text role; both are dimmed.
    PaletteFollow::setColour(*m_placeholder, DesignTokens::tertiary, QPalette::WindowText);
    PaletteFollow::setColour(*m_placeholder, DesignTokens::tertiary, QPalette::Text);
    m_placeholder->setForegroundRole(QPalette::WindowText);
    behind->addWidget(m_placeholder, 1);
    layout->addWidget(m_editor);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    m_reset = new QPushButton(u"Reset to Default"_s);
    m_reset->setObjectName(u"instructionsReset"_s);
    m_reset->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_loadFailed = new SymbolLabel(
        u"exclamationmark.triangle.fill"_s,
        u"Your saved instructions are sealed with a key this computer no longer has. Reset to start over."_s,
        SymbolLabel::Tone::warning);
    m_loadFailed->setObjectName(u"instructionsLoadFailed"_s);
    rowLayout->addWidget(m_reset, 0, Qt::AlignVCenter);
    rowLayout->addWidget(m_loadFailed, 1, Qt::AlignVCenter);
    rowLayout->addStretch(0);
    layout->addWidget(row);

    m_unsaved = SettingsSection::caption({}, true);
    m_unsaved->setObjectName(u"instructionsUnsaved"_s);
    layout->addWidget(m_unsaved);

    m_locked = new QLabel(u"Your instructions are hidden while "_s + QString::fromUtf16(Constants::displayName)
                          + u" is locked. "_s + SettingsViewModel::instructionsLockedSentence());
    m_locked->setObjectName(u"instructionsLocked"_s);
    m_locked->setTextFormat(Qt::PlainText);
    m_locked->setWordWrap(true);
    m_locked->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    layout->addWidget(m_locked);

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editor->toPlainText();
        // While locked nothing is written: the store would keep the text only until the unlock.
        if (text == m_store.prompt() || m_lock.isLocked())
            return;
        m_store.setPrompt(text);
        m_store.save();  // writes nothing while the saved file could not be opened
    });
    connect(&m_store, &SystemPromptStore::promptChanged, this, [this](const QString& prompt) {
        // A change from elsewhere (a reset, the lock emptying the text, the reload after an unlock).
        if (m_editor->toPlainText() != prompt)
            m_editor->setPlainText(prompt);
        sync();
    });
    connect(&m_store, &SystemPromptStore::loadFailedChanged, this, &AIInstructionsSection::sync);
    // Instructions that did not reach the disk are said once, as the sentence appears.
    connect(&m_store, &SystemPromptStore::saveFailureChanged, this, [this] {
        sync();
        ScreenReaderAnnouncer::announce(m_unsaved, m_unsaved->isVisibleTo(this) ? m_unsaved->text() : QString());
    });
    connect(&m_lock, &AppLockService::isLockedChanged, this, &AIInstructionsSection::sync);
    connect(m_reset, &QPushButton::clicked, this, &AIInstructionsSection::reset);
    sync();
}

void AIInstructionsSection::sync()
{
    // The built-in instructions are not shown over locked ones: they are not what applies.
    const bool locked = m_lock.isLocked();
    m_editor->setEnabled(!locked);
    m_placeholder->setVisible(!locked && !m_store.hasCustomPrompt());
    // With an unreadable file the notice asks for a reset, so the button is there to press.
    m_reset->setEnabled(!locked && (m_store.hasCustomPrompt() || m_store.loadFailed()));
    m_loadFailed->setVisible(!locked && m_store.loadFailed());
    m_locked->setVisible(locked);
    const std::optional<QString>& unsaved = m_store.saveFailure();
    m_unsaved->setText(unsaved ? u"Lumaret couldn't save your instructions (%1). What you typed is kept only until "
                                 u"Lumaret quits: make room on the disk, then change the instructions to save them."_s
                                     .arg(*unsaved)
                               : QString());
    m_unsaved->setVisible(!locked && unsaved.has_value() && !m_store.loadFailed());
}

void AIInstructionsSection::reset()
{
    if (m_lock.isLocked())
        return;
    if (m_store.loadFailed()) {
        // The user chose to start over: the file that cannot be opened goes, and the built-in
        // instructions apply until something new is typed.
        m_store.clear();
        sync();
        return;
    }
    if (m_store.prompt().isEmpty())
        return;
    m_store.setPrompt(QString());
    m_store.save();
}
