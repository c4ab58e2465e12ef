#pragma once

#include <QtCore/QHash>
#include <QtCore/QUuid>
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>

class ChatTranscriptView;

// What assistive technology reads of the transcript: a list with one item per message, named by
// the speaker and the text ("You: …", "Lumaret: …"); a reply still waiting for its text is
// described by its progress row ("Lumaret is getting a reply"). The message with the transcript's
// keyboard focus is the focused item, and each item offers its whole text as shown, so a screen
// reader's reading commands read a long message line by line. The lines of a reply's ability log
// ("Read example.com", "Couldn't read example.com") are texts inside their message's item.
class ChatTranscriptAccessible final : public QAccessibleWidget {
public:
    // One line of a message's ability log: read only text, named by the line as shown.
    class AbilityLine final : public QAccessibleInterface {
    public:
        AbilityLine(ChatTranscriptView* transcript, QUuid message, int index)
            : m_transcript(transcript), m_message(message), m_index(index)
        {
        }

        bool isValid() const override;
        QObject* object() const override { return nullptr; }
        QAccessibleInterface* parent() const override;
        QAccessibleInterface* child(int) const override { return nullptr; }
        int childCount() const override { return 0; }
        int indexOfChild(const QAccessibleInterface*) const override { return -1; }
        QAccessibleInterface* childAt(int, int) const override { return nullptr; }
        QString text(QAccessible::Text t) const override;
        void setText(QAccessible::Text, const QString&) override {}
        QRect rect() const override;
        QAccessible::Role role() const override { return QAccessible::StaticText; }
        QAccessible::State state() const override;

    private:
        ChatTranscriptView* m_transcript;
        QUuid m_message;
        int m_index;
    };

    // One message of the list.
    class Message final : public QAccessibleInterface, public QAccessibleTextInterface {
    public:
        Message(ChatTranscriptView* transcript, QUuid id) : m_transcript(transcript), m_id(id) {}
        ~Message() override;
        Message(const Message&) = delete;
        Message& operator=(const Message&) = delete;

        bool isValid() const override;
        QObject* object() const override { return nullptr; }
        QAccessibleInterface* parent() const override;
        // The lines of the message's ability log.
        QAccessibleInterface* child(int index) const override;
        int childCount() const override;
        int indexOfChild(const QAccessibleInterface* child) const override;
        QAccessibleInterface* childAt(int, int) const override { return nullptr; }
        QString text(QAccessible::Text t) const override;
        void setText(QAccessible::Text, const QString&) override {}
        QRect rect() const override;
        QAccessible::Role role() const override { return QAccessible::ListItem; }
        QAccessible::State state() const override;
        void* interface_cast(QAccessible::InterfaceType type) override;

        // The text: read only, with a reading position a screen reader moves as it reads.
        void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
        int selectionCount() const override { return 0; }
        void addSelection(int, int) override {}
        void removeSelection(int) override {}
        void setSelection(int, int, int) override {}
        int cursorPosition() const override;
        void setCursorPosition(int position) override;
        QString text(int startOffset, int endOffset) const override;
        int characterCount() const override;
        QRect characterRect(int offset) const override;
        int offsetAtPoint(const QPoint&) const override { return -1; }
        void scrollToSubstring(int startIndex, int endIndex) override;
        QString attributes(int offset, int* startOffset, int* endOffset) const override;

    private:
        int row() const;
        QString wholeText() const;

        ChatTranscriptView* m_transcript;
        QUuid m_id;
        int m_cursor = 0;
        mutable QList<QAccessible::Id> m_lines;
    };

    explicit ChatTranscriptAccessible(ChatTranscriptView* transcript);
    ~ChatTranscriptAccessible() override;

    // Makes the transcript's interface the one assistive technology gets (once per process).
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;
    // The focused message while the transcript has the focus.
    QAccessibleInterface* focusChild() const override;

private:
    ChatTranscriptView* transcript() const;

    mutable QHash<QUuid, QAccessible::Id> m_children;
};
