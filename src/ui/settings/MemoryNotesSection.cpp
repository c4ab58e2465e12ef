#include "ui/settings/MemoryNotesSection.h"

#include "agent/MemoryStore.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "platform/filemanager/FileManagerReveal.h"
#include "providers/AIRequestRouter.h"
#include "ui/settings/MemoryNoteEditor.h"
#include "ui/settings/SettingsSection.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SymbolButton.h"

#include <utility>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QLabel* tertiaryCaption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    PaletteFollow::setColour(*label, DesignTokens::tertiary);
    return label;
}

QWidget* horizontal(std::initializer_list<QWidget*> widgets, bool stretch)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    if (stretch)
        layout->addStretch(1);
    return row;
}

}  // namespace

MemoryNotesSection::MemoryNotesSection(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_settings(viewModel.appState().settings()),
      m_memory(viewModel.appState().memory())
{
    // The desktop's file manager on the session bus, reached at the first press; its answer decides
    // whether the file was shown.
    m_reveal = [this](const QString& path, std::function<void(bool)> done) {
        if (!m_fileManager)
            m_fileManager = new FileManagerReveal(QDBusConnection::sessionBus(), {}, this);
        m_fileManager->reveal(path, [done = std::move(done)](FileManagerReveal::Outcome outcome) {
            done(outcome != FileManagerReveal::Outcome::failed);
        });
    };
    setObjectName(u"memoryNotesSection"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(u"Memory"_s);
    layout->addWidget(section);

    m_switch = new QCheckBox(u"Remember things between conversations"_s);
    m_switch->setObjectName(u"memorySwitch"_s);
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        // The setting first, then the store, which writes the same value again: the two stay in step.
        m_settings.setMemoryEnabled(on);
        m_memory.setEnabled(on);
    });
    section->addRow(m_switch);
    // Only a build with a private cloud has a relay to name.
    const bool relay = viewModel.appState().router().privateCloudPinsConfigured();
    m_about = section->addRow(SettingsSection::caption(
        u"Lumaret keeps short notes about you (your name, what you're working on, how you like answers) and reads "
        u"them at the start of every conversation. A chat in Ghost mode neither reads nor writes them. The notes are "
        u"saved on this computer in an encrypted file, so add, edit and delete them here rather than in a text editor. They "
        u"go to a model on this computer or your network, never to "_s
        + (relay ? u"our relay or "_s : QString())
        + u"a service you added. Every note it saves shows in the chat with Undo, and it never saves one in a turn that "
          u"read a web page, a document, an image or your screen."_s));

    m_unreadable = SettingsSection::caption(
        u"Lumaret couldn't read its notes file, so it left the file as it is and won't write over it. Notes added "
        u"now are kept only until Lumaret quits. Forget Everything starts a new, empty notes file in its place."_s,
        true);
    m_unreadable->setObjectName(u"memoryUnreadable"_s);
    section->addRow(m_unreadable);
    m_unsaved = SettingsSection::caption({}, true);
    m_unsaved->setObjectName(u"memoryUnsaved"_s);
    section->addRow(m_unsaved);
    m_notDeleted = SettingsSection::caption({}, true);
    m_notDeleted->setObjectName(u"memoryNotDeleted"_s);
    section->addRow(m_notDeleted);

    m_details = new QWidget;
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    m_empty = tertiaryCaption(u"Nothing remembered yet. It'll start taking notes as you talk."_s);
    m_empty->setObjectName(u"memoryEmpty"_s);
    details->addWidget(m_empty);
    m_locked = tertiaryCaption({});
    m_locked->setObjectName(u"memoryLocked"_s);
    details->addWidget(m_locked);
    m_list = new QWidget;
    m_list->setObjectName(u"memoryNotes"_s);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(6);
    details->addWidget(m_list);

    m_newNote = new QLineEdit;
    m_newNote->setObjectName(u"newMemoryNote"_s);
    m_newNote->setPlaceholderText(u"Add something it should know"_s);
    // The field has no label beside it. Its placeholder is read as its description, after the name:
    // the name says what the field is, not the placeholder again.
    m_newNote->setAccessibleName(u"New memory note"_s);
    m_add = new QPushButton(u"Add"_s);
    m_add->setObjectName(u"addMemoryNote"_s);
    connect(m_newNote, &QLineEdit::returnPressed, this, &MemoryNotesSection::addNote);
    connect(&BusyButton::of(*m_add), &BusyButton::started, this, &MemoryNotesSection::addNote);
    connect(m_newNote, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_add->setEnabled(!text.trimmed().isEmpty()); });
    m_add->setEnabled(false);
    m_addRow = horizontal({m_newNote, m_add}, false);
    static_cast<QHBoxLayout*>(m_addRow->layout())->setStretch(0, 1);
    details->addWidget(m_addRow);

    m_forgetAll = new QPushButton(u"Forget Everything"_s);
    m_forgetAll->setObjectName(u"forgetEverything"_s);
    connect(&BusyButton::of(*m_forgetAll), &BusyButton::started, this, &MemoryNotesSection::forgetEverything);
    m_showFile = new QPushButton(u"Show File in File Manager"_s);
    m_showFile->setObjectName(u"showMemoryFile"_s);
    connect(m_showFile, &QPushButton::clicked, this, [this] {
        if (m_memory.directory())
            revealMemoryFile(*m_memory.directory());
    });
    details->addWidget(horizontal({m_forgetAll, m_showFile}, true));
    m_revealFailed = SettingsSection::caption({}, true);
    m_revealFailed->setObjectName(u"memoryRevealFailed"_s);
    m_revealFailed->hide();
    details->addWidget(m_revealFailed);
    section->addRow(m_details);

    connect(&m_settings, &SettingsStore::memoryEnabledChanged, this, &MemoryNotesSection::sync);
    connect(&m_memory, &MemoryStore::isEnabledChanged, this, &MemoryNotesSection::sync);
    connect(&m_memory, &MemoryStore::loadFailedChanged, this, &MemoryNotesSection::sync);
    // Notes that did not reach the disk are said once, as the sentence appears.
    connect(&m_memory, &MemoryStore::saveFailureChanged, this, [this] {
        sync();
        const QString said = m_unsaved->isVisibleTo(this) ? m_unsaved->text() : QString();
        m_unsavedJustSaid = !said.isEmpty();
        ScreenReaderAnnouncer::announce(m_unsaved, said);
    });
    // A deletion that could not be written is said each time it fails; the notes stay listed.
    connect(&m_memory, &MemoryStore::deletionFailureChanged, this, [this] {
        sync();
        if (m_notDeleted->isVisibleTo(this))
            ScreenReaderAnnouncer::announce(m_notDeleted, m_notDeleted->text());
    });
    connect(&m_memory, &MemoryStore::factsChanged, this, &MemoryNotesSection::rebuildNotes);
    connect(&m_viewModel, &SettingsViewModel::isLockedChanged, this, [this] {
        // A refusal said while locked no longer holds.
        m_lockRefused = false;
        if (m_editor)
            m_editor->showRefusal({});
        rebuildNotes();
    });
    rebuildNotes();
}

void MemoryNotesSection::sync()
{
    const bool on = m_settings.memoryEnabled();
    m_switch->setChecked(on);
    m_details->setVisible(on);
    m_unreadable->setVisible(m_memory.loadFailed());
    // A note that did not reach the disk is still listed: the sentence says it would go at quit.
    const std::optional<QString>& unsaved = m_memory.saveFailure();
    m_unsaved->setText(unsaved ? u"Lumaret couldn't save your notes (%1). The notes listed here are kept only until "
                                 u"Lumaret quits: make room on the disk, then add, edit or delete a note to save "
                                 u"them all."_s.arg(*unsaved)
                               : QString());
    m_unsaved->setVisible(unsaved.has_value() && !m_memory.loadFailed());
    const std::optional<DeletionError>& notDeleted = m_memory.deletionFailure();
    m_notDeleted->setText(notDeleted ? notDeleted->message() + u' ' + notDeleted->suggestion().value_or(QString())
                                     : QString());
    m_notDeleted->setVisible(notDeleted.has_value());
    // While locked the notes are not read: the list, an open editor and the add row are hidden
    // (what they hold is kept for the unlock), and a sentence says why. Forget Everything asks for
    // the unlock.
    const bool locked = m_viewModel.isLocked();
    const bool hasNotes = !m_memory.facts().isEmpty();
    m_empty->setVisible(!locked && !hasNotes && !m_editor);
    m_locked->setText((m_lockRefused ? u"Lumaret is still locked, so nothing was forgotten. "_s
                                     : u"Locked: your notes are hidden while Lumaret is locked. "_s)
                      + SettingsViewModel::notesLockedSentence());
    m_locked->setVisible(locked);
    m_list->setVisible(!locked);
    m_addRow->setVisible(!locked);
    m_forgetAll->setEnabled(locked || hasNotes);
    m_showFile->setVisible(m_memory.directory().has_value());
    // What the section says of the notes is heard with its switch.
    QStringList said{static_cast<QLabel*>(m_about)->text()};
    for (QLabel* note : {m_unreadable, m_unsaved, m_empty, m_locked}) {
        if (note->isVisibleTo(this))
            said.append(note->text());
    }
    SettingsSection::describe(*m_switch, SettingsSection::sentences(said));
}

void MemoryNotesSection::rebuildNotes()
{
    // The editor is kept across the rebuild, so what is being typed survives any change to the list.
    if (m_editor)
        m_listLayout->removeWidget(m_editor);
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        // Later: the click that changed the list may still be running in one of these rows.
        if (QWidget* row = item->widget()) {
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        delete item;
    }
    bool editedNoteShown = false;
    for (const MemoryStore::Fact& fact : m_memory.facts()) {
        if (m_editor && fact.id == m_editor->noteID()) {
            m_listLayout->addWidget(m_editor);
            editedNoteShown = true;
        } else {
            m_listLayout->addWidget(noteRow(fact.id, fact.text));
        }
    }
    if (m_editor) {
        // A note that went while it was edited keeps its editor, at the end, with its text. While
        // locked no note is read, so none has gone: the editor waits, hidden, for the unlock.
        m_editor->setNoteGone(!editedNoteShown && !m_viewModel.isLocked());
        if (!editedNoteShown)
            m_listLayout->addWidget(m_editor);
    }
    sync();
}

QWidget* MemoryNotesSection::noteRow(const QUuid& id, const QString& text)
{
    auto* row = new QWidget;
    row->setObjectName(u"memoryNote"_s);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = new QLabel(text);
    label->setObjectName(u"memoryNoteText"_s);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(label, 1, Qt::AlignTop);

    auto* edit = new SymbolButton(u"pencil"_s, 18, 12);
    edit->setObjectName(u"editMemoryNote"_s);
    PaletteFollow::onChange(*edit, [edit] { edit->setColour(DesignTokens::tertiary(edit->palette())); });
    edit->setToolTip(u"Edit"_s);
    edit->setAccessibleName(u"Edit: "_s + text);
    connect(edit, &QAbstractButton::clicked, this, [this, id] { editNote(id); });
    layout->addWidget(edit, 0, Qt::AlignTop);

    auto* forget = new SymbolButton(u"xmark.circle.fill"_s, 18, 13);
    forget->setObjectName(u"forgetMemoryNote"_s);
    PaletteFollow::onChange(*forget, [forget] { forget->setColour(DesignTokens::tertiary(forget->palette())); });
    forget->setToolTip(u"Forget this"_s);
    forget->setAccessibleName(u"Forget: "_s + text);
    // The row goes with its note: the keyboard goes to the Forget button now in its place (or the
    // last one, or the field that adds a note), and what was forgotten is said.
    connect(&BusyButton::of(*forget), &BusyButton::started, this, [this, id, text, forget] {
        BusyButton& busy = BusyButton::of(*forget);
        busy.start();
        const int place = int(m_list->findChildren<QAbstractButton*>(u"forgetMemoryNote"_s).indexOf(forget));
        forgetNote(id);
        const auto& facts = m_memory.facts();
        const bool gone = std::none_of(facts.cbegin(), facts.cend(), [&](const MemoryStore::Fact& f) { return f.id == id; });
        const QList<QAbstractButton*> left = m_list->findChildren<QAbstractButton*>(u"forgetMemoryNote"_s);
        QWidget* next = left.isEmpty() ? static_cast<QWidget*>(m_newNote) : left.at(std::clamp(place, 0, int(left.size()) - 1));
        busy.finish(gone ? u"Forgot: "_s + text : QString(), next);
    });
    layout->addWidget(forget, 0, Qt::AlignTop);
    return row;
}

void MemoryNotesSection::addNote()
{
    const QString text = m_newNote->text().trimmed();
    if (text.isEmpty())
        return;
    // Added by Return in the field or by Add: the Add button, which has nothing to add once the
    // field is empty, hands the keyboard to the field; what was added is said either way.
    BusyButton& busy = BusyButton::of(*m_add);
    busy.start();
    m_unsavedJustSaid = false;
    // A note the store cannot take now (the app is locked) stays in the field, and the reason is said.
    if (const std::optional<QString> refusal = m_viewModel.addMemoryNote(text)) {
        busy.finish(*refusal, m_newNote);
        return;
    }
    m_newNote->clear();
    // A note the disk did not take is listed but not remembered past quitting: the sentence that
    // says so is what came of it, said once (as it appears, by its own watcher, or here when it
    // already stood).
    if (m_memory.saveFailure()) {
        busy.finish(std::exchange(m_unsavedJustSaid, false) ? QString() : m_unsaved->text(), m_newNote);
        return;
    }
    busy.finish(u"Remembered: "_s + text, m_newNote);
}

void MemoryNotesSection::forgetNote(const QUuid& id)
{
    if (m_viewModel.isLocked())
        return;
    if (m_editor && m_editor->noteID() == id)
        closeEditor();
    m_viewModel.forgetMemoryNote(id);
}

void MemoryNotesSection::forgetEverything()
{
    // The button keeps the keyboard while the unlock is asked for; once nothing is left to forget it
    // is disabled, and the keyboard goes to the field that adds a note (or Show File).
    BusyButton::of(*m_forgetAll).start();
    const auto neighbour = [this]() -> QWidget* {
        if (m_newNote->isVisible())
            return m_newNote;
        return m_showFile->isVisible() ? m_showFile : nullptr;
    };
    m_viewModel.runUnlocked(
        this,
        [this, neighbour] {
            closeEditor();
            // "Forgot everything." only when the deletion was written; one the disk did not take
            // keeps the notes, and its sentence is said as it appears.
            const bool cleared = m_viewModel.clearMemoryNotes();
            BusyButton::of(*m_forgetAll).finish(cleared ? u"Forgot everything."_s : QString(), neighbour());
        },
        [this, neighbour] {
            m_lockRefused = true;
            sync();
            BusyButton::of(*m_forgetAll).finish(m_locked->text(), neighbour());
        });
}

void MemoryNotesSection::editNote(const QUuid& id)
{
    const auto& facts = m_memory.facts();
    const auto fact = std::find_if(facts.cbegin(), facts.cend(), [&](const MemoryStore::Fact& f) { return f.id == id; });
    if (fact == facts.cend())
        return;
    if (m_editor) {
        m_listLayout->removeWidget(m_editor);
        m_editor->hide();
        m_editor->setParent(nullptr);
        m_editor->deleteLater();
    }
    m_editor = new MemoryNoteEditor(id, fact->text);
    connect(m_editor, &MemoryNoteEditor::saveRequested, this, &MemoryNotesSection::saveEdit);
    connect(m_editor, &MemoryNoteEditor::cancelRequested, this, &MemoryNotesSection::closeEditor);
    rebuildNotes();
    m_editor->field().setFocus();
    m_editor->field().selectAll();
}

void MemoryNotesSection::saveEdit()
{
    if (!m_editor)
        return;
    const std::optional<QString> refusal = m_viewModel.editMemoryNote(m_editor->noteID(), m_editor->text());
    if (refusal) {
        m_editor->showRefusal(*refusal);
        return;
    }
    closeEditor();
}

void MemoryNotesSection::closeEditor()
{
    if (!m_editor)
        return;
    m_listLayout->removeWidget(m_editor);
    // Deleted later: this may run inside one of the editor's own signals.
    m_editor->hide();
    m_editor->setParent(nullptr);
    m_editor->deleteLater();
    m_editor = nullptr;
    rebuildNotes();
}

QString MemoryNotesSection::revealTarget(const MemoryStore& memory, const QString& folder)
{
    if (memory.directory()) {
        const QString file = QDir(*memory.directory()).filePath(MemoryStore::fileName());
        if (QFileInfo(file).isFile())
            return file;
    }
    return folder;
}

void MemoryNotesSection::revealMemoryFile(const QString& folder)
{
    // The sentence follows the answer, which comes later; a section closed meanwhile hears nothing.
    m_reveal(revealTarget(m_memory, folder), [self = QPointer(this), folder](bool revealed) {
        if (MemoryNotesSection* const section = self.data())
            section->showRevealOutcome(folder, revealed);
    });
}

void MemoryNotesSection::showRevealOutcome(const QString& folder, bool revealed)
{
    const QString failure =
        u"The file manager couldn't be opened. The notes file is in "_s + QDir::toNativeSeparators(folder) + u"."_s;
    m_revealFailed->setText(revealed ? QString() : failure);
    m_revealFailed->setVisible(!revealed);
    if (!revealed)
        ScreenReaderAnnouncer::announce(m_revealFailed, failure);
}

QStringList MemoryNotesSection::shownNotes() const
{
    QStringList notes;
    for (int i = 0; i < m_listLayout->count(); ++i) {
        QWidget* widget = m_listLayout->itemAt(i)->widget();
        if (auto* editor = qobject_cast<MemoryNoteEditor*>(widget))
            notes.append(editor->text());
        else if (auto* text = widget ? widget->findChild<QLabel*>(u"memoryNoteText"_s) : nullptr)
            notes.append(text->text());
    }
    return notes;
}
