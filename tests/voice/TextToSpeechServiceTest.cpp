#include "FakeSpeechSynthesizer.h"
#include "rendering/SpeakableText.h"
#include "voice/TextToSpeechService.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;
using Voice = SpeechSynthesizer::Voice;

namespace {

class TextToSpeechServiceTest : public ::testing::Test {
protected:
    TextToSpeechServiceTest()
        : service([this] {
              auto synth = std::make_unique<FakeSpeechSynthesizer>();
              fake = synth.get();
              fake->installed = {Voice{u"en-US/Alex"_s, u"Alex"_s, u"en-US"_s, Voice::Quality::standard}};
              ++made;
              return synth;
          })
    {
        // The default voice is the engine's own choice for the user's language.
        service.setUserLocale(QLocale(u"en_US"_s));
    }

    // Waits until the speaking thread has handled everything asked before (the synthesiser lives
    // there).
    void settle() { service.availableEngines(); }

    FakeSpeechSynthesizer* fake = nullptr;
    std::atomic<int> made = 0;
    TextToSpeechService service;
};

TEST_F(TextToSpeechServiceTest, TheSynthesiserIsMadeOnlyWhenSomethingIsSpoken)
{
    service.stop();
    EXPECT_EQ(made, 0);
    service.speak(u"Hello there."_s, std::nullopt, false, 0.5);
    settle();
    EXPECT_EQ(made, 1);
    service.speak(u"Again."_s, std::nullopt, false, 0.5);
    settle();
    EXPECT_EQ(made, 1);
}

TEST_F(TextToSpeechServiceTest, SpeaksTheSpeakableTextWithTheKnownVoiceOrTheDefault)
{
    service.speak(u"**Hello** there."_s, u"en-US/Alex"_s, false, 0.5);
    settle();
    ASSERT_EQ(fake->spoken.size(), 1);
    EXPECT_EQ(fake->spoken[0].text, u"Hello there."_s);
    EXPECT_EQ(fake->spoken[0].voice, u"en-US/Alex"_s);
    EXPECT_TRUE(service.isSpeaking());

    // A voice removed from the system: the default voice speaks.
    service.speak(u"Bye."_s, u"en-GB/Gone"_s, false, 0.5);
    settle();
    ASSERT_EQ(fake->spoken.size(), 2);
    EXPECT_EQ(fake->spoken[1].voice, std::nullopt);
    EXPECT_GE(fake->stops, 1);  // the first utterance was stopped before the second
}

TEST_F(TextToSpeechServiceTest, TextThatCleansToNothingStopsSpeechAndSpeaksNothing)
{
    service.speak(u"First."_s, std::nullopt, false, 0.5);
    settle();
    ASSERT_TRUE(service.isSpeaking());
    service.speak(u"![diagram](https://example.com/a.png)"_s, std::nullopt, false, 0.5);
    settle();
    EXPECT_EQ(fake->spoken.size(), 1);
    EXPECT_FALSE(service.isSpeaking());
    EXPECT_FALSE(fake->speaking);
}

// Without a speech engine nothing can be heard: nothing is handed to the synthesiser and the
// service does not claim to be speaking (no engine would ever say that speech ended).
TEST_F(TextToSpeechServiceTest, WithoutAnEngineNothingIsSpokenAndTheServiceIsNotSpeaking)
{
    EXPECT_EQ(service.availableEngines(), QStringList{u"fake"_s});
    fake->engineNames.clear();
    EXPECT_TRUE(service.availableEngines().isEmpty());
    service.speak(u"Hello there."_s, std::nullopt, false, 0.5);
    settle();
    QCoreApplication::processEvents();  // the speaking thread's word that nothing is spoken
    EXPECT_TRUE(fake->spoken.isEmpty());
    EXPECT_FALSE(service.isSpeaking());
}

TEST_F(TextToSpeechServiceTest, ACodeOnlyReplyWithoutCodeSpeakingSpeaksThePlaceholder)
{
    service.speak(u"```swift\nlet x = 1\n```"_s, std::nullopt, false, 0.5);
    settle();
    ASSERT_EQ(fake->spoken.size(), 1);
    EXPECT_FALSE(fake->spoken[0].text.contains(u"let x"_s));
    EXPECT_FALSE(fake->spoken[0].text.isEmpty());
}

// A speech server ends a message at its first empty line: every paragraph of a reply still reaches
// it, in order, and stopping or a new reply still ends all of it.
TEST_F(TextToSpeechServiceTest, ASpeechServerThatEndsAtAnEmptyLineHearsEveryParagraph)
{
    const QString reply = u"# Heading One\n\nThe first paragraph, with **bold** words.\n   \n"
                          "Here is a long code block:\n\n```python\nprint(1)\n\nprint(2)\n```\n\n"
                          "- a list item\n- another item\n\n\n> A quote at the end"_s;
    service.speak(reply, std::nullopt, true, 0.5);
    settle();
    fake->endsAtEmptyLine = true;
    service.speak(reply, std::nullopt, true, 0.5);
    settle();
    ASSERT_EQ(fake->heard.size(), 2);
    const QString& heard = fake->heard[1];
    qsizetype at = 0;
    for (const QString& part : {u"Heading One"_s, u"The first paragraph, with bold words."_s,
                                u"Here is a long code block:"_s, u"print(1)"_s, u"print(2)"_s, u"a list item"_s,
                                u"another item"_s, u"A quote at the end"_s}) {
        const qsizetype found = heard.indexOf(part, at);
        EXPECT_GE(found, at) << qPrintable(part) << " missing from: " << qPrintable(heard);
        at = found < 0 ? at : found + part.size();
    }
    EXPECT_EQ(heard, fake->spoken[1].text);

    // One utterance: stopping ends all of it, and a new reply replaces all of it.
    const int stops = fake->stops;
    service.stop();
    settle();
    EXPECT_EQ(fake->stops, stops + 1);
    EXPECT_FALSE(fake->speaking);
    // The speaking thread may reach the reply before it is replaced; either way "Short." is what
    // speaks last.
    service.speak(reply, std::nullopt, true, 0.5);
    service.speak(u"Short."_s, std::nullopt, true, 0.5);
    settle();
    EXPECT_EQ(fake->heard.last(), u"Short."_s);
    EXPECT_TRUE(fake->speaking);
}

// A speech server reads a line break as a space: the items of a list reach it each ending in a
// stop, so the voice pauses after every item as it does after a paragraph, and the code is left
// out.
TEST_F(TextToSpeechServiceTest, AListIsHeardWithAPauseAfterEachItemAndItsCodeLeftOut)
{
    const QString reply = u"Some fruit:\n\n- apples are red\n- bananas are *yellow*\n* cherries are dark\n\n"
                          "1. Wash them\n2. Eat them!\n\n```python\nprint(\"fruit\")\n```"_s;
    fake = nullptr;
    service.speak(reply, std::nullopt, false, 0.5);
    settle();
    ASSERT_NE(fake, nullptr);
    fake->endsAtEmptyLine = true;
    service.speak(reply, std::nullopt, false, 0.5);
    settle();
    ASSERT_EQ(fake->heard.size(), 2);
    EXPECT_EQ(fake->heard[1], u"Some fruit:\napples are red.\nbananas are yellow.\ncherries are dark.\nWash them.\n"
                              u"Eat them!\n"_s + SpeakableText::codePlaceholder());
    EXPECT_FALSE(fake->heard[1].contains(u"print"_s));
}

// Under the C (or POSIX) locale, which names no language, the default voice is an English one of
// the engine's, American English first; under any other locale the engine chooses.
TEST(TextToSpeechDefaultVoiceTest, UnderTheCLocaleTheDefaultVoiceIsEnglish)
{
    const QList<Voice> engineOrder = {
        {u"bpy/Bishnupriya Manipuri"_s, u"Bishnupriya Manipuri"_s, QString(), Voice::Quality::standard},
        {u"af/Afrikaans"_s, u"Afrikaans"_s, u"af"_s, Voice::Quality::standard},
        {u"en-GB/English (Great Britain)"_s, u"English (Great Britain)"_s, u"en-GB"_s, Voice::Quality::standard},
        {u"en/English"_s, u"English"_s, u"en"_s, Voice::Quality::standard},
        {u"en-US/English (America)+Max"_s, u"English (America)+Max"_s, u"en-US"_s, Voice::Quality::standard},
        {u"en-US/English (America)"_s, u"English (America)"_s, u"en-US"_s, Voice::Quality::standard},
    };
    struct Case {
        const char* locale;
        qsizetype voices;  // how many of the engine's voices it has, in its order
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"C", 6, u"en-US/English (America)"_s},
        {"C.UTF-8", 6, u"en-US/English (America)"_s},
        {"POSIX", 6, u"en-US/English (America)"_s},
        {"C", 5, u"en-US/English (America)+Max"_s},  // a variant when it is the only American voice
        {"C", 4, u"en/English"_s},
        {"C", 3, u"en-GB/English (Great Britain)"_s},
        {"C", 2, std::nullopt},  // no English voice: the engine chooses
        {"en_US", 6, std::nullopt},
        {"de_DE", 6, std::nullopt},
        {"bn_IN", 6, std::nullopt},
    };
    for (const Case& c : cases) {
        const QList<Voice> voices = engineOrder.first(c.voices);
        FakeSpeechSynthesizer* fake = nullptr;
        TextToSpeechService service([&] {
            auto synth = std::make_unique<FakeSpeechSynthesizer>();
            synth->installed = voices;
            fake = synth.get();
            return synth;
        });
        service.setUserLocale(QLocale(QString::fromLatin1(c.locale)));
        service.speak(u"Hello."_s, std::nullopt, false, 0.5);
        service.availableEngines();  // waits for the speaking thread
        // A chosen voice that is no longer installed falls back to the same default.
        service.speak(u"Again."_s, u"fr-FR/Gone"_s, false, 0.5);
        service.availableEngines();
        ASSERT_NE(fake, nullptr) << c.locale;
        ASSERT_EQ(fake->spoken.size(), 2) << c.locale;
        EXPECT_EQ(fake->spoken[0].voice, c.expected) << c.locale << " " << c.voices;
        EXPECT_EQ(fake->spoken[1].voice, c.expected) << c.locale << " " << c.voices;
        EXPECT_EQ(TextToSpeechService::defaultVoice(voices, QLocale(QString::fromLatin1(c.locale))), c.expected)
            << c.locale << " " << c.voices;
    }
}

// Some engines tag every English voice "en" and give the region only in its name, as espeak-ng's
// voices come through speech-dispatcher, in an order of their own ("English (Caribbean)" first).
// Under the C locale the most general English voice is chosen all the same, whatever the order.
TEST(TextToSpeechDefaultVoiceTest, UnderTheCLocaleTheMostGeneralEnglishVoiceIsChosenWhateverItsTag)
{
    const auto voice = [](const QString& name, const QString& tag = u"en"_s) {
        return Voice{tag + u'/' + name, name, tag, Voice::Quality::standard};
    };
    const Voice caribbean = voice(u"English (Caribbean)"_s);
    const Voice britain = voice(u"English (Great Britain)"_s);
    const Voice scotland = voice(u"English (Scotland)"_s);
    const Voice received = voice(u"English (Received Pronunciation)"_s);
    const Voice america = voice(u"English (America)"_s);
    const Voice newYork = voice(u"English (America, New York City)"_s);
    const Voice plain = voice(u"English"_s);
    struct Case {
        const char* name;
        QList<Voice> engineOrder;
        Voice expected;
    };
    const Case cases[] = {
        {"espeak-ng's voices", {caribbean, britain, scotland, received, america, newYork, voice(u"English (America)+Max"_s)},
         america},
        {"no American voice", {caribbean, scotland, britain, received, newYork}, britain},
        {"English of no region before British", {caribbean, britain, plain}, plain},
        {"a voice of its own before a variant", {voice(u"English (America)+Anika"_s), caribbean, america}, america},
        {"a variant of American English before a regional voice",
         {voice(u"English (Caribbean)+Max"_s), voice(u"English (America)+Anika"_s), caribbean},
         voice(u"English (America)+Anika"_s)},
        {"only regional voices", {scotland, caribbean, newYork}, newYork},
        // A tag's region and the name's: the more particular one counts.
        {"a city's accent tagged American", {voice(u"English (America, New York City)"_s, u"en-US"_s), britain}, britain},
        {"a region's accent tagged British", {voice(u"English (Scotland)"_s, u"en-GB"_s), plain}, plain},
        {"a voice tagged American without a region in its name", {britain, voice(u"Alan"_s, u"en-US"_s)},
         voice(u"Alan"_s, u"en-US"_s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Voice> reversed = c.engineOrder;
        std::reverse(reversed.begin(), reversed.end());
        for (const QList<Voice>& order : {c.engineOrder, reversed}) {
            EXPECT_EQ(TextToSpeechService::defaultVoice(order, QLocale(u"C"_s)), c.expected.identifier);
            // A locale that names a country leaves the choice to the engine.
            EXPECT_EQ(TextToSpeechService::defaultVoice(order, QLocale(u"en_GB"_s)), std::nullopt);
        }
    }
}

// A speech engine that takes seconds to start: speaking returns at once on the main thread, and the
// speech starts once the engine is ready, unless it was stopped or replaced meanwhile.
TEST(TextToSpeechSlowEngineTest, SpeakingNeverWaitsForTheEngineAndOnlyTheLatestRequestIsSpoken)
{
    struct Case {
        const char* name;
        // What the main thread does while the engine starts, after asking to speak "First.".
        std::function<void(TextToSpeechService&)> meanwhile;
        QStringList expected;
        bool speaking;
    };
    const Case cases[] = {
        {"nothing", [](TextToSpeechService&) {}, {u"First."_s}, true},
        {"stop", [](TextToSpeechService& s) { s.stop(); }, {}, false},
        {"another reply",
         [](TextToSpeechService& s) { s.speak(u"Second."_s, std::nullopt, false, 0.5); },
         {u"Second."_s},
         true},
        {"another reply, then stop",
         [](TextToSpeechService& s) {
             s.speak(u"Second."_s, std::nullopt, false, 0.5);
             s.stop();
         },
         {},
         false},
    };
    for (const Case& c : cases) {
        QSemaphore engineReady;
        std::atomic<bool> madeOnMainThread = false;
        FakeSpeechSynthesizer* fake = nullptr;
        TextToSpeechService service([&] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                madeOnMainThread = true;
            // The engine starts when the test lets it (a bounded wait, so a fault cannot hang).
            engineReady.tryAcquire(1, 10'000);
            auto synth = std::make_unique<FakeSpeechSynthesizer>();
            fake = synth.get();
            return synth;
        });
        QSignalSpy changes(&service, &TextToSpeechService::isSpeakingChanged);
        service.speak(u"First."_s, std::nullopt, false, 0.5);
        // The request returned while the engine is still starting; the flag already says so.
        EXPECT_EQ(engineReady.available(), 0) << c.name;
        EXPECT_TRUE(service.isSpeaking()) << c.name;
        c.meanwhile(service);
        engineReady.release();
        service.availableEngines();  // waits for the speaking thread
        QCoreApplication::processEvents();
        ASSERT_NE(fake, nullptr) << c.name;
        QStringList spoken;
        for (const FakeSpeechSynthesizer::Utterance& u : fake->spoken)
            spoken.append(u.text);
        EXPECT_EQ(spoken, c.expected) << c.name;
        EXPECT_EQ(service.isSpeaking(), c.speaking) << c.name;
        EXPECT_FALSE(madeOnMainThread.load()) << c.name;
    }
}

// A finish reported for an utterance that was replaced does not clear the flag of the one after it.
TEST_F(TextToSpeechServiceTest, TheFinishOfAReplacedUtteranceDoesNotEndTheNextOne)
{
    service.speak(u"First."_s, std::nullopt, false, 0.5);
    settle();
    // As a real engine does, stopping the first utterance reports that it finished; the report
    // arrives after the second was asked for.
    fake->finishOnStop = true;
    service.speak(u"Second."_s, std::nullopt, false, 0.5);
    settle();
    QCoreApplication::processEvents();
    ASSERT_EQ(fake->spoken.size(), 2);
    EXPECT_TRUE(service.isSpeaking());
}

TEST(TextToSpeechRateTest, SpeedIsClampedAndMappedToSixtyTwoPercentOfTheRange)
{
    struct Case {
        double speed;
        float minimum, maximum, expected;
    };
    const Case cases[] = {
        {0.5, 0.0f, 1.0f, 0.31f}, {1.0, 0.0f, 1.0f, 0.62f}, {2.0, 0.0f, 1.0f, 0.62f},
        {0.0, 0.0f, 1.0f, 0.0f},  {-1.0, 0.0f, 1.0f, 0.0f}, {0.5, -1.0f, 1.0f, -0.38f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(TextToSpeechService::utteranceRate(c.speed, c.minimum, c.maximum), c.expected) << c.speed;
}

TEST_F(TextToSpeechServiceTest, SynthesiserCallbacksFromAnotherThreadReachTheFlagOnTheMainThread)
{
    service.speak(u"Hello."_s, std::nullopt, false, 0.5);
    settle();
    QSignalSpy changes(&service, &TextToSpeechService::isSpeakingChanged);
    std::thread([this] { fake->reportFinished(); }).join();
    EXPECT_TRUE(service.isSpeaking());  // nothing changes until the event loop runs
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.isSpeaking());
    std::thread([this] { fake->reportStarted(); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.isSpeaking());
    EXPECT_EQ(changes.count(), 2);
}

TEST(TextToSpeechVoicesTest, VoicesAreListedTheUsersLanguageFirstThenEnglishThenByQualityThenByName)
{
    const QList<Voice> voices = {
        {u"fr/Amelie"_s, u"Amélie"_s, u"fr-FR"_s, Voice::Quality::premium},
        {u"en/zed"_s, u"zed"_s, u"en-US"_s, Voice::Quality::standard},
        {u"en/Klingon"_s, u"Klingon"_s, QString(), Voice::Quality::standard},
        {u"en/Zoe"_s, u"Zoe"_s, u"en-GB"_s, Voice::Quality::standard},
        {u"com.apple.eloquence.en/Eddy"_s, u"Eddy"_s, u"en-US"_s, Voice::Quality::premium},
        {u"en/Ava"_s, u"Ava"_s, u"en-US"_s, Voice::Quality::enhanced},
        {u"de/Anna"_s, u"Anna"_s, u"de-DE"_s, Voice::Quality::standard},
        {u"de/anton"_s, u"anton"_s, u"de"_s, Voice::Quality::standard},
        {u"de/Äda"_s, u"Äda"_s, u"de-AT"_s, Voice::Quality::standard},
    };
    struct Case {
        const char* user;
        QStringList expected;
    };
    // Names follow the user's collation ("Äda" with the A's, "zed" before "Zoe") after quality; a
    // voice whose language the engine did not name comes last.
    const Case cases[] = {
        {"en_US",
         {u"en/Ava"_s, u"en/zed"_s, u"en/Zoe"_s, u"fr/Amelie"_s, u"de/Äda"_s, u"de/Anna"_s, u"de/anton"_s,
          u"en/Klingon"_s}},
        {"de_DE",
         {u"de/Äda"_s, u"de/Anna"_s, u"de/anton"_s, u"en/Ava"_s, u"en/zed"_s, u"en/Zoe"_s, u"fr/Amelie"_s,
          u"en/Klingon"_s}},
        {"fr_CA",
         {u"fr/Amelie"_s, u"en/Ava"_s, u"en/zed"_s, u"en/Zoe"_s, u"de/Äda"_s, u"de/Anna"_s, u"de/anton"_s,
          u"en/Klingon"_s}},
    };
    for (const Case& c : cases) {
        QStringList order;
        for (const Voice& v : TextToSpeechService::sortedVoices(voices, QLocale(QString::fromLatin1(c.user))))
            order.append(v.identifier);
        EXPECT_EQ(order, c.expected) << c.user;
    }
}

// The voice list is read on a thread of its own, once, and arrives sorted through the event loop.
TEST(TextToSpeechVoiceListTest, VoicesAreReadOnceOffTheMainThread)
{
    std::atomic<int> made = 0;
    std::atomic<bool> madeOnMainThread = false;
    TextToSpeechService service([&] {
        ++made;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            madeOnMainThread = true;
        auto synth = std::make_unique<FakeSpeechSynthesizer>();
        synth->installed = {Voice{u"fr/Amelie"_s, u"Amélie"_s, u"fr-FR"_s, Voice::Quality::standard},
                            Voice{u"en/Ava"_s, u"Ava"_s, u"en-US"_s, Voice::Quality::standard}};
        return synth;
    });
    QSignalSpy read(&service, &TextToSpeechService::voicesRead);
    service.readVoices();
    service.readVoices();
    EXPECT_FALSE(service.voiceList().has_value()) << "the list arrives through the event loop";
    ASSERT_TRUE(read.wait(10'000));
    ASSERT_TRUE(service.voiceList().has_value());
    EXPECT_EQ(service.voiceList()->engines, QStringList{u"fake"_s});
    ASSERT_EQ(service.voiceList()->voices.size(), 2);
    EXPECT_EQ(service.voiceList()->voices.first().identifier, u"en/Ava"_s);
    service.readVoices();
    QCoreApplication::processEvents();
    EXPECT_EQ(made.load(), 1);
    EXPECT_FALSE(madeOnMainThread.load());
    EXPECT_EQ(read.count(), 1);
}

// A speech engine that never answers the voice list (a speech server that hangs) does not hold up
// the end of the service, and with it the quit: the read is left to end on its own.
TEST(TextToSpeechVoiceListTest, AnEngineThatNeverAnswersDoesNotHoldUpTheEnd)
{
    // Shared with the reading thread, which may outlive the service and this test's scope.
    struct Engine {
        QSemaphore answer;
        QSemaphore asked;
        std::atomic<bool> returned = false;
    };
    const auto engine = std::make_shared<Engine>();
    {
        TextToSpeechService service([engine] {
            engine->asked.release();
            // Answers only when the test lets it (a bounded wait, so a fault cannot hang the run).
            engine->answer.tryAcquire(1, 10'000);
            engine->returned = true;
            return std::make_unique<FakeSpeechSynthesizer>();
        });
        service.setShutdownWait(std::chrono::milliseconds(50));
        service.readVoices();
        ASSERT_TRUE(engine->asked.tryAcquire(1, 10'000));
    }
    EXPECT_FALSE(engine->returned.load()) << "the service ended before the engine answered";
    engine->answer.release();
}

}  // namespace
