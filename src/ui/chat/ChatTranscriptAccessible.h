#pragma once

#include <QtCore/QHash>
#include <QtCore/QUuid>
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>

class ChatTranscriptView;

// What assistive technology reads of the transcript: a list with one item per message, named by
// the speaker and the text ("You: …", "Lumaret: …"); a reply still waiting for its text is
// described by its progress row ("Lumaret is getting a reply").
class ChatTranscriptAccessible final : public QAccessibleWidget {
public:
    // One message of the list.
    class Message final : public QAccessibleInterface {
    public:
        Message(ChatTranscriptView* transcript, QUuid id) : m_transcript(transcript), m_id(id) {}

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
        QAccessible::Role role() const override { return QAccessible::ListItem; }
        QAccessible::State state() const override;

    private:
        int row() const;

        ChatTranscriptView* m_transcript;
        QUuid m_id;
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

private:
    ChatTranscriptView* transcript() const;

    mutable QHash<QUuid, QAccessible::Id> m_children;
};
