#pragma once

#include "voice/SpeechRecognizer.h"

#include <QtCore/QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A scriptable recogniser for tests. A Script, shared by every recogniser its factory makes, says
// whether the recogniser exists, is available and works on the device, keeps every recognition
// that was started, and lets the test send partial and final results and errors to one of them as
// the recogniser's own thread would. A cancelled recognition delivers nothing.
class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    class Recognition {
    public:
        std::shared_ptr<SpeechAudioRequest> request;

        void partial(const QString& text) { deliver({text, false, std::nullopt}); }
        void final(const QString& text) { deliver({text, true, std::nullopt}); }
        void error(const QString& description) { deliver({std::nullopt, false, description}); }
        void deliver(const Result& result)
        {
            const std::lock_guard lock(m_mutex);
            if (!m_cancelled)
                m_handler(result);
        }
        bool isCancelled() const
        {
            const std::lock_guard lock(m_mutex);
            return m_cancelled;
        }

    private:
        friend class FakeSpeechRecognizer;
        mutable std::mutex m_mutex;
        ResultHandler m_handler;
        bool m_cancelled = false;
    };

    class Script {
    public:
        bool makesRecognizer = true;
        bool available = true;
        bool onDevice = true;
        int recognizersMade = 0;
        std::vector<std::shared_ptr<Recognition>> recognitions;

        std::shared_ptr<Recognition> latest() const { return recognitions.empty() ? nullptr : recognitions.back(); }
    };

    explicit FakeSpeechRecognizer(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    // A factory over `script`: makes a recogniser unless the script says none can be made.
    static SpeechRecognizerFactory factory(const std::shared_ptr<Script>& script)
    {
        return [script]() -> std::unique_ptr<SpeechRecognizer> {
            if (!script->makesRecognizer)
                return nullptr;
            ++script->recognizersMade;
            return std::make_unique<FakeSpeechRecognizer>(script);
        };
    }

    bool isAvailable() const override { return m_script->available; }
    bool supportsOnDeviceRecognition() const override { return m_script->onDevice; }
    AudioFormat audioFormat() const override { return AudioFormat{16000, 1}; }

    std::unique_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                     ResultHandler handler) override
    {
        auto recognition = std::make_shared<Recognition>();
        recognition->request = std::move(request);
        recognition->m_handler = std::move(handler);
        m_script->recognitions.push_back(recognition);
        return std::make_unique<Task>(recognition);
    }

private:
    class Task final : public SpeechRecognitionTask {
    public:
        explicit Task(std::shared_ptr<Recognition> recognition) : m_recognition(std::move(recognition)) {}
        void cancel() override
        {
            const std::lock_guard lock(m_recognition->m_mutex);
            m_recognition->m_cancelled = true;
        }

    private:
        std::shared_ptr<Recognition> m_recognition;
    };

    std::shared_ptr<Script> m_script;
};
