#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// Edits the text of one memory note in place of its row: a field with the note's text, "Save" and
// "Cancel", and the sentence that says why a save was refused. It keeps what was typed until the
// user saves or cancels, also while the list of notes changes around it.
class MemoryNoteEditor final : public QWidget {
    Q_OBJECT

public:
    MemoryNoteEditor(const QUuid& noteID, const QString& text, QWidget* parent = nullptr);

    const QUuid& noteID() const { return m_noteID; }
    QString text() const;
    QLineEdit& field() const { return *m_field; }
    QPushButton& saveButton() const { return *m_save; }
    QPushButton& cancelButton() const { return *m_cancel; }
    // Shows why the note was left as it was; an empty text hides the sentence.
    void showRefusal(const QString& sentence);
    QString refusal() const;
    // Says that the note went while it was edited, so saving keeps the text as a new note.
    void setNoteGone(bool gone);

Q_SIGNALS:
    void saveRequested();
    void cancelRequested();

private:
    QUuid m_noteID;
    QLineEdit* m_field;
    QPushButton* m_save;
    QPushButton* m_cancel;
    QLabel* m_refusal;
    QLabel* m_goneNote;
};
