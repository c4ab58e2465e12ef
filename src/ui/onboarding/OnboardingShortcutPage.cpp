/*
 * Shows how to bring the app back, with a live test of the chat shortcut. The constructor builds
 * the fixed rows and leaves the keyboard row, the try-it text and the result slot empty. sync()
 * fills those from the current preset, the registration error and the test state; it runs once at
 * the end of construction and again on each of the three connected signals.
 */
#include "ui/onboarding/OnboardingShortcutPage.h"

#include "app/SettingsStore.h"
#include "app/ShortcutError.h"
#include "appstate/AppState.h"
#include "appstate/OnboardingViewModel.h"
#include "support/Constants.h"
#include "system/GlobalShortcutService.h"
#include "ui/onboarding/OnboardingPageBlocks.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;
namespace Blocks = OnboardingPageBlocks;
using DesignTokens::TextStyle;

namespace {

QString displayName() { return QString::fromUtf16(Constants::displayName); }

}  // namespace

// The label is used only when a shortcut is set; with `disabled` true it is ignored and the text
// points to the panel icon instead.
QString OnboardingShortcutPage::keyboardRowText(const QString& shortcutLabel, bool disabled)
{
    if (disabled)
        return u"No chat shortcut is set, so click its icon in your desktop's panel to bring "_s + displayName()
               + u" to the front. You can pick a shortcut in Settings → General."_s;
    return u"Press "_s + shortcutLabel + u" from any app to bring "_s + displayName()
           + u" to the front, and again to hide it."_s;
}

OnboardingShortcutPage::OnboardingShortcutPage(OnboardingViewModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    setObjectName(u"shortcutPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(Blocks::pageHeader(u"Always within reach"_s, displayName() + u" works like any other app."_s));

    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(12);
    rowsLayout->addWidget(
        Blocks::featureRow(u"sidebar.left"_s, u"Ctrl+Shift+S shows your past chats beside the one you are in."_s));
    rowsLayout->addWidget(Blocks::featureRow(
        u"dock.rectangle"_s, u"Close the window and "_s + displayName()
                                 + u" keeps running, so a reply still arrives. Click its icon in the tray to come back."_s));
    rowsLayout->addWidget(Blocks::featureRow(
        u"menubar.rectangle"_s, u"Right-click its ghost icon in the tray for the menu. You can hide the icon in Settings."_s));
    // Created without text, because sync() writes it and rewrites it when the shortcut changes.
    QWidget* keyboard = Blocks::featureRow(u"keyboard"_s, {});
    // The row's text label is its last label (the first holds the symbol).
    const QList<QLabel*> labels = keyboard->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // Depends on featureRow() creating the symbol's label before the text's. If that order
    // changed, sync() would write its sentence over the symbol.
    m_keyboardRow = labels.last();
    m_keyboardRow->setObjectName(u"keyboardRow"_s);
    rowsLayout->addWidget(keyboard);
    layout->addWidget(rows);

    auto* test = new QWidget;
    auto* testRow = new QHBoxLayout(test);
    testRow->setContentsMargins(0, 0, 0, 0);
    m_tryIt = Blocks::text({}, TextStyle::callout);
    m_tryIt->setObjectName(u"shortcutTryIt"_s);
    testRow->addWidget(m_tryIt, 1);
    // A slot of its own lets sync() replace the result without disturbing the try-it text beside
    // it.
    auto* resultSlot = new QWidget;
    m_testLayout = new QVBoxLayout(resultSlot);
    m_testLayout->setContentsMargins(0, 0, 0, 0);
    testRow->addWidget(resultSlot, 0, Qt::AlignVCenter);
    // The try-it text and the result sit in one box, so hiding the box hides the whole test.
    m_testBox = Blocks::groupBox(test);
    layout->addWidget(m_testBox);

    m_changeLater = Blocks::text(u"You can change this shortcut later in Settings → General."_s, TextStyle::caption,
                                 Blocks::Tone::secondary);
    layout->addWidget(m_changeLater);

    connect(&model, &OnboardingViewModel::shortcutTestPassedChanged, this, [this] {
        // sync() has to come first: it replaces m_result, and the object name tested next tells
        // which result is now shown. If the test is no longer passed, the name differs or there is
        // no result, and nothing is announced.
        sync();
        // The check mark appears by itself, away from the keyboard (the shortcut was pressed in
        // another window, or from anywhere): its words are said as it appears.
        if (m_result && m_result->objectName() == u"shortcutWorks"_s)
            ScreenReaderAnnouncer::announce(this, u"It works!"_s);
    });
    connect(&model.appState().settings(), &SettingsStore::chatShortcutChanged, this, &OnboardingShortcutPage::sync);
    connect(&model.appState(), &AppState::shortcutsApplied, this, &OnboardingShortcutPage::sync);
    // Must come after the widgets above exist, since it writes to them without checking.
    sync();
}

void OnboardingShortcutPage::sync()
{
    // If the model or its app state is gone, the page keeps what it last showed.
    OnboardingViewModel* const current = m_model.data();
    if (!current)
        return;
    AppState* const state = current->liveAppState();
    if (!state)
        return;
    const ShortcutPreset preset = state->settings().chatShortcut();
    const bool disabled = preset == ShortcutPreset::disabled;
    // A shortcut that could not be registered does nothing when pressed, so it is not offered: the
    // page says once what the General pane says about it, and there is nothing to try.
    const std::optional<ShortcutError>& refused = state->shortcuts().chatError();
    m_testBox->setVisible(!refused);
    m_changeLater->setVisible(!refused);
    if (refused) {
        m_keyboardRow->setText(refused->message() + u' ' + refused->suggestion().value_or(QString()));
        // Cleared as well as hidden, so no instruction for an unusable shortcut stays behind in
        // the label.
        m_tryIt->clear();
    } else {
        m_keyboardRow->setText(keyboardRowText(label(preset), disabled));
        m_tryIt->setText(disabled ? u"Try it now: pick a chat shortcut in Settings → General first."_s
                                  : u"Try it now: press "_s + label(preset));
    }

    // The old result is deleted on every run, which also takes it out of its layout; deleting null
    // does nothing. Each path below then sets m_result anew or to null, so it never keeps the
    // deleted pointer.
    delete m_result;
    if (refused) {
        m_result = nullptr;
        return;
    }
    // A passed test is looked at before the preset, so the check mark stays even if the shortcut
    // is turned off afterwards.
    if (current->shortcutTestPassed()) {
        m_result = Blocks::symbolLabel(u"checkmark.circle.fill"_s, u"It works!"_s, TextStyle::callout,
                                       Blocks::Tone::success);
        m_result->setObjectName(u"shortcutWorks"_s);
    } else if (!disabled) {
        // The shortcut is set but has not been pressed yet.
        m_result = Blocks::symbol(u"hourglass"_s, 16, Blocks::Tone::secondary);
        m_result->setObjectName(u"shortcutWaiting"_s);
    } else {
        // With no shortcut chosen there is nothing to wait for, so the slot stays empty.
        m_result = nullptr;
        return;
    }
    // Adding it to the layout makes the slot its parent, which then owns it until the next sync().
    m_testLayout->addWidget(m_result);
}
