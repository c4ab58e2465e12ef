#include "ui/shell/MainWindowController.h"

#include "app/SettingsStore.h"
#include "support/Constants.h"

#include <QtCore/QEvent>
#include <QtGui/QCloseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QMainWindow>

MainWindowController::MainWindowController(SettingsStore& settings, QObject* parent)
    : QObject(parent), m_settings(&settings)
{
}

MainWindowController::~MainWindowController() { delete m_window.data(); }

QMainWindow* MainWindowController::window() const { return m_window; }

QMainWindow* MainWindowController::makeWindow(QWidget* root)
{
    if (QMainWindow* existing = m_window.data())
        return existing;
    auto* window = new QMainWindow;
    window->setWindowTitle(QString::fromUtf16(Constants::displayName));
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setCentralWidget(root);
    window->setMinimumSize(480, 360);
    if (const std::optional<QRectF> frame = m_settings->mainWindowFrame())
        window->setGeometry(frame->toRect());
    else
        window->resize(900, 640);
    window->installEventFilter(this);
    window->winId();  // makes the platform window, whose exposure tells whether it is on screen
    if (QWindow* handle = window->windowHandle())
        handle->installEventFilter(this);
    m_window = window;
    return window;
}

void MainWindowController::refreshVisibility()
{
    const QMainWindow* window = m_window.data();
    const bool open = window && window->isVisible() && !window->isMinimized() && !m_applicationHidden;
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    const bool onScreen = open && handle && handle->isExposed();
    if (open != m_isOpen) {
        m_isOpen = open;
        if (m_onOpenChange)
            m_onOpenChange(open);
    }
    if (onScreen != m_isOnScreen) {
        m_isOnScreen = onScreen;
        if (m_onVisibilityChange)
            m_onVisibilityChange(onScreen);
    }
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        if (m_shouldClose && !m_shouldClose()) {
            event->ignore();
            return true;
        }
        saveFrame();
        if (m_onDismiss)
            m_onDismiss();
        return false;
    }
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        // Evaluated once the event has been handled and the state settled.
        QMetaObject::invokeMethod(this, &MainWindowController::refreshVisibility, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowController::saveFrame()
{
    if (const QMainWindow* window = m_window.data(); window && !window->isMinimized())
        m_settings->setMainWindowFrame(QRectF(window->geometry()));
}
