#include "system/Clipboard.h"

#include "support/Clock.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <memory>
#include <optional>

namespace Clipboard {

namespace {

struct State {
    qint64 changes = 0;
    bool watching = false;
    std::optional<qint64> pendingCopy;  // the change count right after our copy, while it is pending
    std::unique_ptr<Clock::Timer> clearTimer;
};

State& state()
{
    static State s;
    return s;
}

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

void watch(QClipboard* board)
{
    State& s = state();
    if (s.watching)
        return;
    s.watching = true;
    // A pending clear must not outlive the event loop that would run it.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, board, [] { state().clearTimer.reset(); });
    QObject::connect(board, &QClipboard::changed, board, [](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++state().changes;
    });
}

// Clears the clipboard when our copy is still what it holds.
void clearIfUnchanged()
{
    State& s = state();
    QClipboard* board = clipboard();
    if (!s.pendingCopy || !board)
        return;
    const qint64 expected = *s.pendingCopy;
    s.pendingCopy.reset();
    if (s.changes == expected)
        board->clear(QClipboard::Clipboard);
}

}  // namespace

void copyToClipboard(const QString& text, std::chrono::seconds clearAfter, Clock& clock)
{
    QClipboard* board = clipboard();
    if (!board)
        return;
    watch(board);
    State& s = state();
    s.clearTimer.reset();
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(concealedType), QByteArrayLiteral("secret"));
    board->setMimeData(data, QClipboard::Clipboard);
    s.pendingCopy = s.changes;
    // A single-shot timer; it stays until the next copy or clear replaces it.
    s.clearTimer = clock.startTimer(clearAfter, [] { clearIfUnchanged(); });
}

void clearCopiedText()
{
    State& s = state();
    s.clearTimer.reset();
    clearIfUnchanged();
}

qint64 changeCount() { return state().changes; }

}  // namespace Clipboard
