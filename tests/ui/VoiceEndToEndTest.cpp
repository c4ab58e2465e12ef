// Voice from a microphone to the composer. A private PulseAudio server, started by the test before
// the application state, offers one microphone: a pipe source fed with espeak-ng's "testing one two three".
// Holding the composer's voice button records it through QtMultimedia into PocketSphinx, and
// releasing it leaves the words in the draft. The test runs in a program of its own: Qt's sound
// layer connects to the server once per process, so the server must be up before anything in the
// process asks for audio devices.

#include "appstate/AppStateFixture.h"

#include "app/SettingsStore.h"
#include "appstate/SettingsViewModel.h"
#include "chat/ChatViewModel.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/chat/ComposerVoiceButton.h"
#include "ui/settings/VoiceSettingsView.h"
#include "voice/MicrophoneDevices.h"
#include "voice/PocketSphinxRecognizer.h"
#include "voice/SpeechRecognitionService.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QtEndian>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Mono 16-bit samples and their rate, read from a WAV file.
struct Pcm {
    QByteArray samples;
    int rate = 0;
};

std::optional<Pcm> readWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;
    Pcm pcm;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qint64 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            const int channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            const int bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
            if (channels != 1 || bits != 16)
                return std::nullopt;
            pcm.rate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
        } else if (id == "data") {
            // A writer that streams may leave the size open: the samples then run to the end.
            pcm.samples = bytes.mid(body, std::min<qint64>(size, bytes.size() - body));
            break;
        }
        at = body + qsizetype(size) + (size & 1);
    }
    if (pcm.rate <= 0 || pcm.samples.isEmpty())
        return std::nullopt;
    return pcm;
}

// `pcm` at `rate` samples a second, by linear interpolation.
Pcm resampled(const Pcm& pcm, int rate)
{
    const auto* in = reinterpret_cast<const qint16*>(pcm.samples.constData());
    const qsizetype inFrames = pcm.samples.size() / 2;
    const qsizetype outFrames = qsizetype(double(inFrames) * rate / pcm.rate);
    Pcm out{QByteArray(outFrames * 2, Qt::Uninitialized), rate};
    auto* samples = reinterpret_cast<qint16*>(out.samples.data());
    for (qsizetype i = 0; i < outFrames; ++i) {
        const double at = double(i) * pcm.rate / rate;
        const qsizetype left = std::min(qsizetype(at), inFrames - 1);
        const qsizetype right = std::min(left + 1, inFrames - 1);
        const double fraction = at - double(left);
        samples[i] = qint16(std::lround(in[left] + (in[right] - in[left]) * fraction));
    }
    return out;
}

// A PulseAudio server of the test's own, in a folder of its own (its socket, runtime, state and
// home), with one source: "mic", which plays what is written into its pipe and silence otherwise.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(QString folder) : m_folder(std::move(folder)) {}
    ~PrivateSoundServer()
    {
        if (m_pipe >= 0)
            ::close(m_pipe);
        if (running()) {
            ::kill(m_pid, SIGTERM);
            if (!TestSupport::processEventsUntil([&] { return !running(); }, 3s)) {
                ::kill(m_pid, SIGKILL);
                TestSupport::processEventsUntil([&] { return !running(); }, 3s);
            }
        }
    }

    QString address() const { return u"unix:"_s + m_folder + u"/run/native"_s; }

    // Starts the server with the source at `rate` samples a second; the reason when it cannot.
    std::optional<QString> start(int rate)
    {
        const QString program = QStandardPaths::findExecutable(u"pulseaudio"_s);
        if (program.isEmpty())
            return u"pulseaudio is not installed (scripts/setup installs it)"_s;
        for (const char* sub : {"run", "home", "state"})
            QDir().mkpath(m_folder + u'/' + QLatin1String(sub));
        QFile::setPermissions(m_folder + u"/run"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile script(m_folder + u"/server.pa"_s);
        if (!script.open(QIODevice::WriteOnly))
            return u"cannot write the server's script"_s;
        script.write(u"load-module module-native-protocol-unix socket=%1/run/native auth-anonymous=1\n"
                     "load-module module-pipe-source source_name=mic file=%1/run/mic.fifo format=s16le rate=%2 "
                     "channels=1\n"
                     "set-default-source mic\n"_s.arg(m_folder)
                         .arg(rate)
                         .toUtf8());
        script.close();

        const std::vector<std::string> environment{
            "PATH=/usr/bin:/bin",
            "HOME=" + (m_folder + u"/home"_s).toStdString(),
            "XDG_CONFIG_HOME=" + (m_folder + u"/home"_s).toStdString(),
            "XDG_RUNTIME_DIR=" + (m_folder + u"/run"_s).toStdString(),
            "PULSE_RUNTIME_PATH=" + (m_folder + u"/run"_s).toStdString(),
            "PULSE_STATE_PATH=" + (m_folder + u"/state"_s).toStdString(),
        };
        const std::vector<std::string> arguments{program.toStdString(), "-n", "--daemonize=no", "--exit-idle-time=-1",
                                                 "--use-pid-file=no", "--system=no", "--log-target=stderr", "-F",
                                                 script.fileName().toStdString()};
        const QString log = m_folder + u"/server.log"_s;
        if (!spawn(arguments, environment, log.toStdString()))
            return u"pulseaudio did not start"_s;
        const QString socket = m_folder + u"/run/native"_s;
        const QString fifo = m_folder + u"/run/mic.fifo"_s;
        TestSupport::processEventsUntil(
            [&] {
                return !running() || (QFileInfo::exists(socket) && QFileInfo::exists(fifo));
            },
            15s);
        if (!running() || !QFileInfo::exists(socket) || !QFileInfo::exists(fifo)) {
            QFile output(log);
            output.open(QIODevice::ReadOnly);
            return u"pulseaudio did not come up: "_s + QString::fromLocal8Bit(output.readAll()).trimmed();
        }
        // The source keeps the pipe open for reading, so opening it to write does not wait.
        m_pipe = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_pipe < 0)
            return u"cannot open the source's pipe"_s;
        // Room for the whole feed at once (the default pipe holds 64 KiB).
        ::fcntl(m_pipe, F_SETPIPE_SZ, 1 << 20);
        return std::nullopt;
    }

    // Queues `samples` for the source. True when all were queued.
    bool feed(QByteArrayView samples)
    {
        qsizetype written = 0;
        while (written < samples.size()) {
            const ssize_t n = ::write(m_pipe, samples.data() + written, std::size_t(samples.size() - written));
            if (n <= 0)
                return false;
            written += n;
        }
        return true;
    }


    // The bytes the source has not read yet.
    int pending() const
    {
        int bytes = 0;
        return ::ioctl(m_pipe, FIONREAD, &bytes) == 0 ? bytes : -1;
    }

private:
    QString m_folder;
    // The server is started with fork and exec rather than QProcess: Qt starts a child with a
    // vfork-style clone, after which a ThreadSanitizer build no longer sees the locks that the
    // starting thread (here the test's main thread, which runs the whole test) takes.
    bool spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const std::string& log)
    {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& variable : environment)
            envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (output >= 0) {
                ::dup2(output, STDOUT_FILENO);
                ::dup2(output, STDERR_FILENO);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return m_pid > 0;
    }

    bool running()
    {
        if (m_pid <= 0)
            return false;
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0)
            return true;
        m_pid = -1;
        return false;
    }

    pid_t m_pid = -1;
    int m_pipe = -1;
};

class VoiceEndToEndTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        if (!PocketSphinxRecognizer::findModel())
            GTEST_SKIP() << "the on-device model is not installed (pocketsphinx-en-us; scripts/setup installs it)";
        const QString espeak = QStandardPaths::findExecutable(u"espeak-ng"_s);
        if (espeak.isEmpty())
            GTEST_SKIP() << "espeak-ng is not installed (scripts/setup installs it)";
        const QString wav = folder.path() + u"/hello.wav"_s;
        // From a thread of its own, for the same reason as the sound server's fork.
        int spoken = -1;
        std::thread([&] { spoken = QProcess::execute(espeak, {u"-w"_s, wav, u"testing one two three"_s}); }).join();
        ASSERT_EQ(spoken, 0);
        const std::optional<Pcm> pcm = readWav(wav);
        ASSERT_TRUE(pcm) << "espeak-ng wrote no mono 16-bit WAV";
        // The source plays at the recogniser's own rate, so the recording holds the fed samples as
        // they are: the pipe source posts what its pipe holds in bursts, and the sound server's
        // conversion of such bursts to another rate garbles them, which a microphone that keeps
        // time does not.
        speech = resampled(*pcm, 16000);

        server = std::make_unique<PrivateSoundServer>(folder.path() + u"/pulse"_s);
        if (const std::optional<QString> why = server->start(speech.rate))
            GTEST_SKIP() << "no private sound server: " << why->toStdString();
        QFile config(folder.path() + u"/client.conf"_s);
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("autospawn = no\n");
        config.close();
        // Before anything in this process asks Qt for audio devices.
        qputenv("PULSE_SERVER", server->address().toUtf8());
        qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(config.fileName()));

        defaults->setBool(true, u"onboardingComplete"_s);
        build();
        chat = state->chatViewModel();
        ASSERT_NE(chat, nullptr);
    }

    void TearDown() override
    {
        if (chat)
            chat->cancelVoiceInput();
        AppStateFixture::TearDown();
        server.reset();
        qunsetenv("PULSE_SERVER");
        qunsetenv("PULSE_CLIENTCONFIG");
    }

    // `seconds` of silence at the speech's rate.
    QByteArray silence(double seconds) const { return QByteArray(qsizetype(seconds * speech.rate) * 2, '\0'); }

    TestSupport::TemporaryFolder folder;
    Pcm speech;
    std::unique_ptr<PrivateSoundServer> server;
    ChatViewModel* chat = nullptr;
};

TEST_F(VoiceEndToEndTest, HoldingTheVoiceButtonPutsSpokenWordsIntoTheDraft)
{
    // Qt sees the server that was up before it first looked, with its microphone.
    const QList<MicrophoneDevices::Device> inputs = MicrophoneDevices::systemInputDevices();
    ASSERT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const auto& d) { return d.uid == u"mic"_s; }))
        << "the private server's source is not listed";
    {
        SettingsViewModel settingsModel(*state);
        VoiceSettingsView pane(settingsModel, {}, {u"speechd"_s});
        pane.show();
        EXPECT_FALSE(pane.noMicrophoneNote()->isVisibleTo(&pane));
        EXPECT_GE(pane.microphonePicker()->findData(u"mic"_s), 0);
    }

    ChatInputView composer(*chat, state->settings(), state->clock());
    composer.resize(700, 160);
    composer.show();
    ComposerVoiceButton* button = composer.voiceButton();
    ASSERT_NE(button, nullptr);
    QTest::mousePress(button, Qt::LeftButton);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return state->speech().isRecording(); }, 30s))
        << "recording did not start";
    EXPECT_TRUE(chat->isRecordingVoice());

    // The words, between short silences, as the microphone hears them.
    ASSERT_TRUE(server->feed(silence(0.3) + speech.samples + silence(0.6)));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return server->pending() == 0; }, 30s));
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return state->speech().partialTranscript().contains(u"testing"_s, Qt::CaseInsensitive); }, 30s))
        << "heard so far: " << state->speech().partialTranscript().toStdString();

    // A press held past the push-to-talk threshold (on the test's clock) stops at release.
    clock.advance(ChatInputView::pushToTalkPress);
    QTest::mouseRelease(button, Qt::LeftButton);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !chat->draft().isEmpty(); }, 30s));
    // Synthetic speech is hard for the recogniser: of the phrases tried, this one it hears whole at
    // 16 kHz ("hello world" came out as "oh well"). The first word is what the test relies on.
    EXPECT_TRUE(chat->draft().contains(u"testing"_s, Qt::CaseInsensitive)) << chat->draft().toStdString();
    EXPECT_FALSE(chat->isRecordingVoice());
    EXPECT_EQ(composer.textView()->toPlainText(), chat->draft());
    std::printf("the draft holds: %s\n", qPrintable(chat->draft()));
}

}  // namespace
