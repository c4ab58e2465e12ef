/*
 * Builds a one-line editor for a note and reports the user's choice through two signals, without
 * storing anything itself. Typing decides whether Save is enabled, and Save and Return lead to the
 * same request, so the owner has one place to store the text and then close the editor or answer
 * with a refusal. The two captions under the row start hidden and appear through the owner's
 * calls.
 */
#include "ui/settings/MemoryNoteEditor.h"

#include "agent/MemoryStore.h"
#include "ui/settings/SettingsSection.h"
#include "ui/style/DesignTokens.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

MemoryNoteEditor::MemoryNoteEditor(const QUuid& noteID, const QString& text, QWidget* parent)
    : QWidget(parent), m_noteID(noteID)
{
    setObjectName(u"memoryNoteEditor"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    m_field = new QLineEdit(text);
    m_field->setObjectName(u"memoryNoteEditField"_s);
    m_field->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    m_field->setMaxLength(int(MemoryStore::maxNoteCharacters));
    m_field->setAccessibleName(u"Note"_s);
    m_save = new QPushButton(u"Save"_s);
    m_save->setObjectName(u"memoryNoteSave"_s);
    m_save->setDefault(true);
    m_cancel = new QPushButton(u"Cancel"_s);
    m_cancel->setObjectName(u"memoryNoteCancel"_s);
    row->addWidget(m_field, 1);
    row->addWidget(m_save);
    row->addWidget(m_cancel);
    layout->addLayout(row);

    m_goneNote = SettingsSection::caption(
        u"This note was forgotten while you were editing it. Save keeps your text as a new note."_s, true);
    m_goneNote->setObjectName(u"memoryNoteGone"_s);
    m_goneNote->hide();
    layout->addWidget(m_goneNote);
    m_refusal = SettingsSection::caption({}, true);
    m_refusal->setObjectName(u"memoryNoteRefusal"_s);
    m_refusal->hide();
    layout->addWidget(m_refusal);

    // Two spaces trim to nothing, so Save is off for them; text() still returns the field
    // untrimmed.
    const auto syncSave = [this] { m_save->setEnabled(!m_field->text().trimmed().isEmpty()); };
    connect(m_field, &QLineEdit::textChanged, this, syncSave);
    // Return works in the field even while Save is disabled, so the button's state is checked
    // here.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_save->isEnabled())
            Q_EMIT saveRequested();
    });
    connect(m_save, &QPushButton::clicked, this, &MemoryNoteEditor::saveRequested);
    connect(m_cancel, &QPushButton::clicked, this, &MemoryNoteEditor::cancelRequested);
    // The field got its text before the connection above, so the first state is set by hand.
    syncSave();
}

QString MemoryNoteEditor::text() const
{
    return m_field->text();
}

void MemoryNoteEditor::showRefusal(const QString& sentence)
{
    m_refusal->setText(sentence);
    m_refusal->setVisible(!sentence.isEmpty());
}

QString MemoryNoteEditor::refusal() const
{
    // Ignores hidden parents: a refusal is still returned while the list around the editor is
    // hidden.
    return m_refusal->isVisibleTo(this) ? m_refusal->text() : QString();
}

void MemoryNoteEditor::setNoteGone(bool gone)
{
    m_goneNote->setVisible(gone);
}
