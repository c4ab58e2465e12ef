#include "ui/shell/AppLockCurtain.h"

#include "store/AppLockService.h"
#include "support/Constants.h"
#include "ui/shell/TitleBarDragStrip.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/ProminentButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int spacing = 14;
constexpr int padding = 40;
constexpr int textWidth = 360;
constexpr int symbolPoints = 34;
constexpr int buttonMinimumWidth = 120;

QString displayName() { return QString::fromUtf16(Constants::displayName); }

QString titleText() { return displayName() + u" is locked"_s; }

QString sentenceText()
{
    return u"Your conversations, notes and instructions stay sealed until you unlock. "_s + displayName() +
        u" cannot open them either."_s;
}

}  // namespace

AppLockCurtain::AppLockCurtain(AppLockService& lock, QWidget* parent)
    : QWidget(parent), m_lock(&lock), m_unlock(new ProminentButton(u"Unlock"_s, this)), m_symbol(new QLabel(this)),
      m_text(new QLabel(this)), m_message(new QLabel(this))
{
    setObjectName(u"appLockCurtain"_s);

    m_symbol->setObjectName(u"lockSymbol"_s);
    m_symbol->setAlignment(Qt::AlignCenter);

    auto* title = new QLabel(titleText(), this);
    title->setObjectName(u"lockTitle"_s);
    QFont titleFont = DesignTokens::font(DesignTokens::TextStyle::title3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);

    m_text->setText(sentenceText());
    m_text->setObjectName(u"lockText"_s);
    m_text->setFont(DesignTokens::font(DesignTokens::TextStyle::callout));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    // At most 360 points wide, and as tall as its wrapped lines.
    m_text->setFixedWidth(textWidth);
    m_text->setMinimumHeight(m_text->heightForWidth(textWidth));

    m_unlock->setObjectName(u"unlockButton"_s);
    // This build unlocks with the login password: an open lock, not a fingerprint.
    m_unlock->setSymbol(u"lock.open.fill"_s);
    m_unlock->setMinimumButtonWidth(buttonMinimumWidth);
    connect(m_unlock, &QPushButton::clicked, this, &AppLockCurtain::unlockAction);

    m_message->setObjectName(u"unlockMessage"_s);
    m_message->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    m_message->setAlignment(Qt::AlignCenter);
    restyle();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->addStretch(1);
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(m_text, 0, Qt::AlignHCenter);
    layout->addWidget(m_unlock, 0, Qt::AlignHCenter);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    new TitleBarDragStrip(*this);
    setFocusProxy(m_unlock);

    connect(&lock, &AppLockService::isUnlockingChanged, this, &AppLockCurtain::refresh);
    connect(&lock, &AppLockService::unlockMessageChanged, this, &AppLockCurtain::refresh);
    // Each attempt that ends still locked is said, also a second one with the same message.
    connect(&lock, &AppLockService::unlockFinished, this, &AppLockCurtain::announceRefusal);
    refresh();
}

QString AppLockCurtain::lockedWords() { return titleText() + u". "_s + sentenceText(); }

QWidget* AppLockCurtain::speakerIn(QWidget& fallback)
{
    // A window closing (the password question) may still be the active one for a moment.
    QWidget* active = QApplication::activeWindow();
    return active && active->isVisible() && active != fallback.window() ? active : &fallback;
}

void AppLockCurtain::announceLocked()
{
    // Lock Now in the settings leaves the user there: the words are said in that window. With no
    // window of this application active, nobody would hear them now.
    const QWidget* active = QApplication::activeWindow();
    m_lockUnheard = !(active && active->isVisible());
    if (!m_lockUnheard)
        ScreenReaderAnnouncer::announce(speakerIn(*this), lockedWords());
}

void AppLockCurtain::announceRefusal()
{
    const AppLockService* lock = m_lock.data();
    if (!lock || !lock->isLocked() || lock->isUnlocking())
        return;
    if (const std::optional<QString> message = lock->unlockMessage())
        ScreenReaderAnnouncer::announce(speakerIn(*this), *message);
}

void AppLockCurtain::unlockAction()
{
    AppLockService* lock = m_lock.data();
    // The service ignores a second request as well; the disabled button keeps it from being made.
    if (!lock || lock->isUnlocking())
        return;
    lock->unlock();
}

void AppLockCurtain::paintEvent(QPaintEvent*)
{
    // The plain window colour, also under the Gallery appearance.
    QPainter painter(this);
    painter.fillRect(rect(), DesignTokens::windowColor(palette()));
}

void AppLockCurtain::keyPressEvent(QKeyEvent* event)
{
    // Return presses Unlock wherever the focus is on the curtain.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (m_unlock->isEnabled())
            m_unlock->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AppLockCurtain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

bool AppLockCurtain::event(QEvent* event)
{
    // The window shown or brought back while locked (its widgets are told by WindowActivate; only
    // a window gets ActivationChange): the lock that fell unheard is said now.
    if (event->type() == QEvent::WindowActivate && m_lockUnheard && isActiveWindow()) {
        m_lockUnheard = false;
        ScreenReaderAnnouncer::announce(this, lockedWords());
    }
    return QWidget::event(event);
}

void AppLockCurtain::restyle()
{
    const QColor secondary = DesignTokens::secondary(palette());
    m_symbol->setPixmap(SymbolImages::pixmap(u"lock.fill"_s, symbolPoints, secondary, devicePixelRatioF(),
                                             SymbolImages::Weight::light));
    for (QLabel* label : {m_text, m_message}) {
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, secondary);
        label->setPalette(colours);
    }
}

void AppLockCurtain::refresh()
{
    const AppLockService* lock = m_lock.data();
    const bool wasEnabled = m_unlock->isEnabled();
    m_unlock->setEnabled(lock && !lock->isUnlocking());
    // Disabling the button took the focus away from it; once an unlock ended without unlocking
    // (cancelled or failed), Return presses it again at once.
    if (!wasEnabled && m_unlock->isEnabled() && isVisible())
        m_unlock->setFocus(Qt::OtherFocusReason);
    const std::optional<QString> message = lock ? lock->unlockMessage() : std::nullopt;
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
}
