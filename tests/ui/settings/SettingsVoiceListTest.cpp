#include "SpeechVoicesFixture.h"
#include "appstate/AppStateFixture.h"

#include "app/SettingsStore.h"
#include "support/EventLoop.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/VoiceSettingsView.h"
#include "ui/style/ElidedComboBox.h"
#include "voice/TextToSpeechService.h"

#include <QtCore/QCollator>
#include <QtCore/QHash>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabWidget>

#include <atomic>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using TestSupport::processEventsUntil;
using Voice = SpeechSynthesizer::Voice;

namespace {

const QString longVoiceName = u"Armenian (West Armenia)+Half-LifeAnnouncementSystem"_s;

// The speech engine as the settings window meets it: a voice list that may be held back until the
// test lets it go, and the thread that asked for it.
struct VoiceSource {
    QList<Voice> voices;
    bool held = false;
    QSemaphore release;
    std::atomic<int> listings = 0;
    std::atomic<bool> listedOnMainThread = false;
};

class ListingSynthesizer final : public SpeechSynthesizer {
public:
    explicit ListingSynthesizer(std::shared_ptr<VoiceSource> source) : m_source(std::move(source)) {}

    QStringList engines() const override { return {u"speechd"_s}; }
    QList<Voice> voices() const override
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            m_source->listedOnMainThread = true;
        ++m_source->listings;
        // Never held for ever: a listing on the main thread would otherwise hang the test.
        if (m_source->held)
            m_source->release.tryAcquire(1, 5'000);
        return m_source->voices;
    }
    float minimumRate() const override { return -1.0f; }
    float maximumRate() const override { return 1.0f; }
    void speak(const QString&, const std::optional<QString>&, float) override {}
    bool isSpeaking() const override { return false; }
    void stopSpeaking() override {}

private:
    std::shared_ptr<VoiceSource> m_source;
};

class SettingsVoiceListTest : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        deps.makeSpeechSynthesizer = [source = source] { return std::make_unique<ListingSynthesizer>(source); };
        build(std::move(deps));
    }
    void TearDown() override
    {
        source->release.release(10);
        window.reset();
        AppStateFixture::TearDown();
    }

    VoiceSettingsView& voicePane() const
    {
        auto* pane = window->findChild<VoiceSettingsView*>();
        if (!pane)
            throw std::logic_error("no voice pane");
        return *pane;
    }
    void waitForVoices()
    {
        ASSERT_TRUE(processEventsUntil([this] { return !voicePane().isReadingVoices(); }));
    }

    std::shared_ptr<VoiceSource> source = std::make_shared<VoiceSource>();
    std::unique_ptr<SettingsView> window;
};

// Opening the settings window never waits for the speech engine: the Voice pane says it is reading
// the voices, and fills its box once the list arrives from the reading thread.
TEST_F(SettingsVoiceListTest, TheWindowOpensWithoutWaitingForTheSpeechEngine)
{
    source->voices = {Voice{u"en-GB/English (Great Britain)"_s, u"English (Great Britain)"_s, u"en-GB"_s, {}}};
    source->held = true;
    state->settings().setVoiceOutputEnabled(true);
    state->settings().setVoiceIdentifier(u"en-GB/English (Great Britain)"_s);
    window = std::make_unique<SettingsView>(*state);
    window->tabs().setCurrentIndex(int(SettingsTab::voice));
    window->show();
    QComboBox* picker = voicePane().voicePicker();
    EXPECT_TRUE(voicePane().isReadingVoices());
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(picker->currentText(), u"Reading voices\u2026"_s);
    EXPECT_FALSE(voicePane().noEngineNote()->isVisibleTo(&voicePane())) << "nothing is known about the engine yet";

    source->release.release();
    waitForVoices();
    EXPECT_FALSE(source->listedOnMainThread.load());
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->currentData().toString(), u"en-GB/English (Great Britain)"_s);
    EXPECT_FALSE(voicePane().noEngineNote()->isVisibleTo(&voicePane()));

    // The list is read once a run: a window opened later has it at once.
    window = std::make_unique<SettingsView>(*state);
    window->tabs().setCurrentIndex(int(SettingsTab::voice));
    EXPECT_FALSE(voicePane().isReadingVoices());
    EXPECT_EQ(voicePane().voicePicker()->count(), 2);
    EXPECT_EQ(source->listings.load(), 1);
}

// With a real speech-dispatcher voice list and its longest kind of name chosen, a long microphone
// name and a long model name, every pane of the window fits its width: nothing needs a sideways
// scroll, every control is inside the window; the chosen voice is cut short in the box, and the open
// list is wide enough for whole names.
TEST_F(SettingsVoiceListTest, EveryPaneFitsTheWindowWithRealNames)
{
    source->voices = TestSupport::speechDispatcherVoices();
    ASSERT_GT(source->voices.size(), 10'000);
    const QString longVoice = u"en/"_s + longVoiceName;
    state->settings().setVoiceOutputEnabled(true);
    state->settings().setVoiceIdentifier(longVoice);
    state->settings().setBaseURLString(u"http://studio-workstation.local:11434/v1"_s);
    state->settings().setModel(u"hf.co/unsloth/DeepSeek-R1-Distill-Qwen-14B-GGUF:Q4_K_M"_s);
    window = std::make_unique<SettingsView>(*state);
    // The list arrives before the window is first shown, as it does when Settings opens again.
    window->tabs().setCurrentIndex(int(SettingsTab::voice));
    waitForVoices();
    window->show();
    auto* picker = qobject_cast<ElidedComboBox*>(voicePane().voicePicker());
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(voicePane().variantPicker()->currentData().toString(), longVoice);
    voicePane().microphonePicker()->addItem(u"Family 17h (Models 10h-1fh) HD Audio Controller Analog Stereo"_s,
                                            u"alsa_input.pci-0000_0a_00.6.analog-stereo"_s);

    for (int tab = 0; tab < window->tabs().count(); ++tab) {
        window->tabs().setCurrentIndex(tab);
        QApplication::processEvents();
        const std::string name = window->tabs().tabText(tab).toStdString();
        auto* area = qobject_cast<QScrollArea*>(window->tabs().currentWidget());
        ASSERT_NE(area, nullptr) << name;
        EXPECT_EQ(window->width(), SettingsView::windowWidth) << name;
        EXPECT_LE(area->widget()->minimumSizeHint().width(), area->viewport()->width()) << name;
        EXPECT_LE(area->widget()->width(), area->viewport()->width()) << name;
        // No box asks for more than the window has, whatever its entries.
        for (QComboBox* box : area->widget()->findChildren<QComboBox*>())
            EXPECT_LE(box->sizeHint().width(), area->viewport()->width()) << name << ": "
                                                                          << box->objectName().toStdString();
        for (QWidget* child : area->widget()->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(window.get()) || child->isWindow())
                continue;
            const QRect inWindow(child->mapTo(window.get(), QPoint(0, 0)), child->size());
            EXPECT_LE(inWindow.right(), window->width()) << name << ": " << child->metaObject()->className() << " "
                                                         << child->objectName().toStdString();
        }
    }

    window->tabs().setCurrentIndex(int(SettingsTab::voice));
    QApplication::processEvents();
    EXPECT_EQ(picker->currentText(), u"Armenian (West Armenia)"_s);
    auto* variant = qobject_cast<ElidedComboBox*>(voicePane().variantPicker());
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->currentData().toString(), longVoice);
    EXPECT_EQ(variant->currentText(), u"Half-LifeAnnouncementSystem"_s);
    for (ElidedComboBox* box : {picker, variant}) {
        EXPECT_EQ(box->toolTip(), box->isElided() ? box->currentText() : QString());
        box->showPopup();
        const int whole = box->view()->fontMetrics().horizontalAdvance(box->currentText());
        EXPECT_GE(box->view()->viewport()->width(), whole);
        box->hidePopup();
    }
}

// Thirteen thousand espeak-ng voices are one entry for each voice (its variants apart), in the list's
// order, and a user reaches a voice and its variant by typing their first letters; the box's list is
// short enough to open at once, for a screen reader too.
TEST_F(SettingsVoiceListTest, AVoiceAndItsVariantAreReachedByTypingTheirNames)
{
    source->voices = TestSupport::speechDispatcherVoices();
    ASSERT_GT(source->voices.size(), 10'000);
    state->settings().setVoiceOutputEnabled(true);
    window = std::make_unique<SettingsView>(*state);
    window->tabs().setCurrentIndex(int(SettingsTab::voice));
    waitForVoices();
    window->show();
    QApplication::setActiveWindow(window.get());
    QComboBox* voice = voicePane().voicePicker();
    QComboBox* variant = voicePane().variantPicker();
    EXPECT_LE(voice->count(), 200);
    EXPECT_FALSE(voicePane().variantRow()->isVisibleTo(&voicePane())) << "the system default has no variants";

    // Each voice is listed where its first variant is in the whole list.
    const QList<Voice>& all = state->tts().voiceList()->voices;
    QHash<QString, qsizetype> placeOf;
    for (qsizetype i = 0; i < all.size(); ++i)
        placeOf.insert(all.at(i).identifier, i);
    qsizetype before = -1;
    for (int i = 1; i < voice->count(); ++i) {
        const qsizetype place = placeOf.value(voice->itemData(i).toString(), -1);
        ASSERT_GT(place, before) << voice->itemText(i).toStdString();
        before = place;
    }

    voice->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(voice, u"German"_s);
    EXPECT_EQ(voice->currentText(), u"German"_s);
    EXPECT_EQ(state->settings().voiceIdentifier(), u"de/German"_s);
    ASSERT_TRUE(voicePane().variantRow()->isVisibleTo(&voicePane()));
    EXPECT_LE(variant->count(), 200);
    EXPECT_EQ(variant->currentText(), u"Standard"_s);

    variant->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(variant, u"Iven2"_s);
    EXPECT_EQ(variant->currentText(), u"Iven2"_s);
    EXPECT_EQ(state->settings().voiceIdentifier(), u"de/German+Iven2"_s);
    EXPECT_EQ(voice->currentText(), u"German"_s);

    // A voice without variants hides the second box; the system default clears the choice.
    voice->setFocus(Qt::TabFocusReason);
    QTest::keyClick(voice, Qt::Key_Home);
    EXPECT_EQ(state->settings().voiceIdentifier(), std::nullopt);
    EXPECT_FALSE(voicePane().variantRow()->isVisibleTo(&voicePane()));
}

// The voices of the user's language come first, then English ones, then the rest; each group in the
// user's collation, and the voices whose language the engine did not name last.
TEST(SpeechVoiceOrderTest, ARealVoiceListPutsTheUsersLanguageFirstAndSortsEachGroup)
{
    const QList<Voice> voices = TestSupport::speechDispatcherVoices();
    ASSERT_GT(voices.size(), 10'000);
    struct Case {
        const char* user;
        const char16_t* language;  // the tag prefix of the user's voices
        const char16_t* first;     // the first voice's name
    };
    const Case cases[] = {
        {"de_DE", u"de", u"German"},
        {"en_GB", u"en", u"English (America, New York City)"},
        {"hy_AM", u"hy", u"Armenian (East Armenia)"},
    };
    for (const Case& c : cases) {
        const QLocale user(QString::fromLatin1(c.user));
        const QList<Voice> sorted = TextToSpeechService::sortedVoices(voices, user);
        ASSERT_EQ(sorted.size(), voices.size()) << c.user;
        EXPECT_EQ(sorted.first().name, QString::fromUtf16(c.first)) << c.user;
        const auto rank = [&](const Voice& v) {
            if (v.language.isEmpty())
                return 3;
            if (v.language.startsWith(QString::fromUtf16(c.language)))
                return 0;
            return v.language.startsWith(u"en"_s) ? 1 : 2;
        };
        QCollator collator(user);
        collator.setNumericMode(true);
        for (qsizetype i = 1; i < sorted.size(); ++i) {
            const Voice& before = sorted.at(i - 1);
            const Voice& after = sorted.at(i);
            ASSERT_LE(rank(before), rank(after)) << c.user << ": " << after.name.toStdString();
            if (rank(before) == rank(after)) {
                ASSERT_LE(collator.compare(before.name, after.name), 0) << c.user << ": " << after.name.toStdString();
            }
        }
    }
}

TEST(VoiceTitleTest, AVoiceIsNamedReadablyWithoutInventingALanguage)
{
    struct Case {
        Voice voice;
        QString expected;
    };
    const Case cases[] = {
        {{u"en-GB/English (Great Britain)+Adam"_s, u"English (Great Britain)+Adam"_s, u"en-GB"_s, {}},
         u"English (Great Britain) \u2013 Adam"_s},
        {{u"en/"_s + longVoiceName, longVoiceName, QString(), {}},
         u"Armenian (West Armenia) \u2013 Half-LifeAnnouncementSystem"_s},
        {{u"ru/Aleksandr"_s, u"Aleksandr"_s, u"ru"_s, {}}, u"Aleksandr (ru)"_s},
        {{u"en/a+b+c"_s, u"a+b+c"_s, u"en"_s, {}}, u"a+b+c (en)"_s},
        {{u"en/+x"_s, u"+x"_s, u"en"_s, {}}, u"+x (en)"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VoiceSettingsView::voiceTitle(c.voice), c.expected) << c.voice.name.toStdString();
}

}  // namespace
