#include "ui/chat/ImagePasteCatcher.h"

#include "chat/ImportedAttachment.h"
#include "ui/chat/KeyLockState.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

ImagePasteCatcher::ImagePasteCatcher(QWidget& host, std::function<bool()> onImagePaste, QObject* parent)
    : QObject(parent), m_host(&host), m_onImagePaste(std::move(onImagePaste))
{
    // Key presses pass the application's filters on their way to the window, before the window hands
    // them to its focused view.
    QCoreApplication::instance()->installEventFilter(this);
}

ImagePasteCatcher::~ImagePasteCatcher()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool ImagePasteCatcher::isPasteKey(const QKeyEvent& event)
{
    return event.key() == Qt::Key_V && event.modifiers() == Qt::ControlModifier && !KeyLockState::isCapsLockOn(event);
}

bool ImagePasteCatcher::offersImageOnly(const QMimeData* mime)
{
    if (!mime)
        return false;
    // Plain text on the clipboard itself (not the text form of copied file addresses, which the
    // clipboard also offers as text).
    for (const QString& format : mime->formats()) {
        if (format.startsWith(u"text/plain"_s) && !mime->data(format).isEmpty())
            return false;
    }
    if (mime->hasImage())
        return true;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && ImportedAttachment::isImageFile(url.toLocalFile()))
            return true;
    }
    return false;
}

bool ImagePasteCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWindowType() || !m_host)
        return false;
    if (!isPasteKey(*static_cast<QKeyEvent*>(event)))
        return false;
    if (m_host->window()->windowHandle() != watched)
        return false;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !offersImageOnly(clipboard->mimeData()) || !m_onImagePaste)
        return false;
    return m_onImagePaste();
}
