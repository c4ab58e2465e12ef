#include "ui/shell/ShellWindowPort.h"

#include "appstate/AppState.h"
#include "support/Constants.h"
#include "ui/shell/MainWindowController.h"
#include "ui/shell/MainWindowView.h"
#include "ui/shell/WindowChromeAccessor.h"
#include "appstate/OnboardingViewModel.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/style/MessageBoxTitle.h"
#include "ui/style/OutsideText.h"
#include "ui/style/WindowFront.h"

#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// The window Qt docks a tray icon in on X11. It belongs to the desktop's panel, not to the
// application's windows: once hidden, the panel lets go of it and showing it again does not dock it
// back, so the icon would be gone until the setting is turned off and on.
bool isTrayIconWindow(const QWidget& window) { return window.inherits("QSystemTrayIconSys"); }

void bringToFront(QWidget& window, bool makeKey)
{
    window.setAttribute(Qt::WA_ShowWithoutActivating, !makeKey);
    window.show();
    window.raise();
    // A window that a modal window of ours blocks (the notice over the main window) hands the
    // keyboard to that window, raised above it.
    if (makeKey)
        WindowFront::activate(window);
}

// The welcome window's last moments: it stays on screen, and keeps the keyboard, until the main window
// has the keyboard, so that keys typed while the one closes and the other opens are not sent to
// whatever window the desktop focuses in between. Those keys do nothing in the welcome window; they
// are typed again into the main window's focused field (the message field) once it has the keyboard.
// A main window that does not get the keyboard within a few seconds gets the keys all the same.
// The window port deletes a handover still under way when it lets its windows go.
class WelcomeHandover final : public QObject {
public:
    WelcomeHandover(QWidget& welcome, std::function<QMainWindow*()> mainWindow)
        : QObject(qApp), m_welcome(&welcome), m_mainWindow(std::move(mainWindow))
    {
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &WelcomeHandover::checkMainWindow);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &WelcomeHandover::finish);
        m_deadline.start(std::chrono::seconds(3));
        // A main window already in front needs no wait.
        QTimer::singleShot(0, this, &WelcomeHandover::checkMainWindow);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease;
        const bool input = key || type == QEvent::ShortcutOverride || type == QEvent::MouseButtonPress ||
                           type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick;
        QWidget* welcome = m_welcome.data();
        if (!input || !welcome)
            return false;
        // Input reaches the welcome window itself first, then its widgets.
        const bool toWelcome = watched == welcome->windowHandle() ||
                               (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == welcome);
        if (!toWelcome)
            return false;
        if (key)
            m_keys.append(static_cast<QKeyEvent*>(event)->clone());
        return true;
    }

private:
    void checkMainWindow()
    {
        QMainWindow* window = m_mainWindow();
        if (window && window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle())
            finish();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        qApp->removeEventFilter(this);
        if (QWidget* welcome = m_welcome.data()) {
            m_welcome = nullptr;
            welcome->close();
            welcome->deleteLater();
        }
        // Typed again, in order, into the main window's focused field.
        QMainWindow* window = m_mainWindow();
        QWidget* target = window ? window->focusWidget() : nullptr;
        if (!target && window && QApplication::focusWidget() && window->isAncestorOf(QApplication::focusWidget()))
            target = QApplication::focusWidget();
        for (QKeyEvent* key : std::as_const(m_keys)) {
            if (target)
                QCoreApplication::sendEvent(target, key);
            delete key;
        }
        m_keys.clear();
        deleteLater();
    }

public:
    ~WelcomeHandover() override
    {
        qDeleteAll(m_keys);
        delete m_welcome.data();
    }

private:
    QPointer<QWidget> m_welcome;
    std::function<QMainWindow*()> m_mainWindow;
    QList<QKeyEvent*> m_keys;
    QTimer m_deadline;
    bool m_finished = false;
};

}  // namespace

ShellWindowPort::ShellWindowPort(WindowDecorator decorateMainWindow)
    : m_decorateMainWindow(std::move(decorateMainWindow))
{
}

ShellWindowPort::~ShellWindowPort() { releaseWindows(); }

QMainWindow* ShellWindowPort::mainWindow() const { return m_controller ? m_controller->window() : nullptr; }

void ShellWindowPort::releaseWindows()
{
    delete m_welcomeHandover.data();
    delete m_onboarding.data();
    m_controller.reset();
}

bool ShellWindowPort::isApplicationActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void ShellWindowPort::activateApplication()
{
    QWidget* target = m_keyWindow.data();
    if (!target || !target->isVisible())
        target = nullptr;
    if (QMainWindow* window = mainWindow(); !target && window && window->isVisible())
        target = window;
    // The keyboard goes to the window that can take it: a modal window over the target (the
    // notice), or a question of the whole application while no window of ours is on screen.
    if (!target) {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
            target = modal;
    }
    if (target)
        WindowFront::activate(*target);
}

void ShellWindowPort::hideApplication()
{
    if (m_hidden)
        return;
    m_hidden = true;
    m_hiddenWindows.clear();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow() && !isTrayIconWindow(*window)) {
            m_hiddenWindows.append(window);
            window->hide();
        }
    }
    if (m_controller)
        m_controller->setApplicationHidden(true);
}

void ShellWindowPort::unhideApplication(bool activate)
{
    if (!m_hidden)
        return;
    m_hidden = false;
    if (m_controller)
        m_controller->setApplicationHidden(false);
    for (const QPointer<QWidget>& window : std::as_const(m_hiddenWindows)) {
        if (window)
            bringToFront(*window, false);
    }
    m_hiddenWindows.clear();
    if (activate)
        activateApplication();
}

bool ShellWindowPort::isKeyWindowNoneOrMain() const
{
    const QWidget* key = QApplication::activeWindow();
    return !key || key == mainWindow();
}

int ShellWindowPort::requestCriticalUserAttention()
{
    // The desktop marks the window as wanting attention until it is activated.
    if (QMainWindow* window = mainWindow())
        QApplication::alert(window, 0);
    return m_nextAttentionRequest++;
}

void ShellWindowPort::cancelUserAttentionRequest(int request)
{
    // The desktop clears the mark when the window is activated; there is nothing to withdraw.
    Q_UNUSED(request);
}

QMetaObject::Connection ShellWindowPort::observeDidBecomeActive(QObject* context, std::function<void()> handler)
{
    return QObject::connect(qApp, &QGuiApplication::applicationStateChanged, context,
                            [handler = std::move(handler)](Qt::ApplicationState state) {
                                if (state == Qt::ApplicationActive)
                                    handler();
                            });
}

QMetaObject::Connection ShellWindowPort::observeDidResignActive(QObject* context, std::function<void()> handler)
{
    return QObject::connect(qApp, &QGuiApplication::applicationStateChanged, context,
                            [handler = std::move(handler), wasActive = isApplicationActive()](
                                Qt::ApplicationState state) mutable {
                                const bool active = state == Qt::ApplicationActive;
                                if (wasActive && !active)
                                    handler();
                                wasActive = active;
                            });
}

std::optional<int> ShellWindowPort::runModalAlert(const QString& message, const QString& informativeText,
                                                  const QStringList& buttons, int cancelButton)
{
    QMainWindow* window = mainWindow();
    QMessageBox alert(QMessageBox::Warning, QString::fromUtf16(Constants::displayName), QString(),
                      QMessageBox::NoButton, window && window->isVisible() ? window : nullptr);
    // The texts may carry outside text (a file name, a server's message).
    OutsideText::setTexts(alert, message, informativeText);
    QList<QAbstractButton*> added;
    for (const QString& title : buttons) {
        const QMessageBox::ButtonRole role = title == u"Cancel"_s ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        added.append(alert.addButton(title, role));
    }
    // Escape and the close button answer with it; without one a message box of several buttons
    // ignores both.
    if (cancelButton >= 0 && cancelButton < added.size())
        alert.setEscapeButton(added.at(cancelButton));
    if (!added.isEmpty())
        alert.setDefaultButton(qobject_cast<QPushButton*>(added.first()));
    MessageBoxTitle::keepWhole(alert);
    // One alert at a time runs here; the one it may sit over is put back when it ends.
    const QPointer<QMessageBox> outer = m_alert;
    const QString outerMessage = m_alertMessage;
    const QList<QAbstractButton*> outerButtons = m_alertButtons;
    m_alert = &alert;
    m_alertMessage = message;
    m_alertButtons = added;
    alert.exec();
    m_alert = outer;
    m_alertMessage = outerMessage;
    m_alertButtons = outerButtons;
    const qsizetype index = added.indexOf(alert.clickedButton());
    return index < 0 ? std::nullopt : std::optional<int>(int(index));
}

void ShellWindowPort::setModalAlertText(const QString& informativeText)
{
    if (m_alert && m_alert->informativeText() != informativeText)
        OutsideText::setTexts(*m_alert, m_alertMessage, informativeText);
}

void ShellWindowPort::endModalAlert(int button)
{
    if (m_alert && button >= 0 && button < m_alertButtons.size())
        m_alertButtons.at(button)->click();
}

void ShellWindowPort::makeMainWindowController(SettingsStore& settings)
{
    m_controller = std::make_unique<MainWindowController>(settings);
}

void ShellWindowPort::setMainWindowCallbacks(MainWindowCallbacks callbacks)
{
    m_controller->setOnVisibilityChange(std::move(callbacks.visibilityChanged));
    m_controller->setOnOpenChange(std::move(callbacks.openChanged));
    m_controller->setOnDismiss(std::move(callbacks.dismissed));
    m_controller->setShouldClose(std::move(callbacks.shouldClose));
}

bool ShellWindowPort::hasMainWindow() const { return mainWindow() != nullptr; }

void ShellWindowPort::makeMainWindow(AppState& state)
{
    QMainWindow* window = m_controller->makeWindow(new MainWindowView(state));
    if (m_decorateMainWindow)
        m_decorateMainWindow(*window, state);
}

bool ShellWindowPort::isMainWindowOnScreen() const { return m_controller && m_controller->isOnScreen(); }

bool ShellWindowPort::isMainWindowMiniaturized() const { return mainWindow() && mainWindow()->isMinimized(); }

void ShellWindowPort::deminiaturizeMainWindow()
{
    if (QMainWindow* window = mainWindow())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

void ShellWindowPort::makeMainWindowKeyAndOrderFront()
{
    if (QMainWindow* window = mainWindow()) {
        bringToFront(*window, true);
        m_keyWindow = window;
    }
}

void ShellWindowPort::orderMainWindowFront()
{
    if (QMainWindow* window = mainWindow())
        bringToFront(*window, false);
}

void ShellWindowPort::refreshMainWindowVisibility()
{
    if (m_controller)
        m_controller->refreshVisibility();
}

std::optional<int> ShellWindowPort::attentionRequest() const
{
    return m_controller ? m_controller->attentionRequest() : std::nullopt;
}

void ShellWindowPort::setAttentionRequest(std::optional<int> request)
{
    if (m_controller)
        m_controller->setAttentionRequest(request);
}

void ShellWindowPort::makeOnboardingWindow(AppState& state)
{
    // The window owns the flow model: closing the window hides it, so opening it again in the same
    // run shows the same model on the same page; finishing releases both.
    auto* model = new OnboardingViewModel(state);
    auto* window = new OnboardingView(*model);
    model->setParent(window);
    auto* chrome = new WindowChromeAccessor(window);
    // Each page brings its own content.
    QObject::connect(model, &OnboardingViewModel::pageChanged, chrome, &WindowChromeAccessor::contentChanged);
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(u"Welcome to "_s + QString::fromUtf16(Constants::displayName));
    window->setFixedSize(640, 600);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    m_onboarding = window;
}

void ShellWindowPort::makeOnboardingWindowKeyAndOrderFront()
{
    if (QWidget* window = m_onboarding.data()) {
        bringToFront(*window, true);
        m_keyWindow = window;
    }
}

void ShellWindowPort::closeOnboardingWindow()
{
    QWidget* window = m_onboarding.data();
    if (!window)
        return;
    m_onboarding = nullptr;
    // Hidden (closed to the panel), it goes at once; on screen, it hands the keyboard to the main window
    // that opens next.
    if (!window->isVisible()) {
        window->close();
        window->deleteLater();
        return;
    }
    m_welcomeHandover = new WelcomeHandover(*window, [this] { return mainWindow(); });
}
