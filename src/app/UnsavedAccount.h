#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <utility>

// The one account of what the application holds in memory and has not written to disk yet,
// whichever piece holds it: the conversation store, the notes, the instructions, the settings, a
// key. Each saving piece reports what it could not write, in the words the quit question says it
// with, and clears its item once it is written; a quit reads only this account to know whether to
// ask and what to say. Main thread only.
class UnsavedAccount final : public QObject {
    Q_OBJECT

public:
    struct Item {
        // What would be lost, why, and what to do: the piece's sentences of the quit question.
        QString loss;
        // Tries once more to write it; the piece then reports again or clears. Empty: the piece
        // tries again on its own.
        std::function<void()> retry;
    };

    using QObject::QObject;

    // Sets `piece`'s item, in its place when it has one already, else after the others. `piece`
    // names it in the log ("store", "notes", ...).
    void report(const QString& piece, Item item);
    // `piece` has written everything it held.
    void clear(const QString& piece);

    bool isEmpty() const { return m_items.isEmpty(); }
    bool holds(const QString& piece) const;
    // Every item's sentences, in the order their pieces first reported them; empty when nothing is
    // unsaved.
    QString loss() const;
    // For the log: the pieces that hold something, never the user's words.
    QString logSummary() const;
    // Each piece that can tries once more to write what it holds.
    void retry();

Q_SIGNALS:
    // An item came, went or says something else now.
    void changed();

private:
    QList<std::pair<QString, Item>> m_items;
};
