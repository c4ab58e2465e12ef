#pragma once

#include "voice/SpeechRecognizer.h"

#include <QtCore/QLocale>
#include <QtCore/QString>

#include <memory>
#include <optional>

// The on-device recogniser over PocketSphinx and the installed model of the user's language. Each
// recognition decodes on a worker of its own, reading the request's buffers as they arrive, and
// reports the hypothesis so far after every buffer that changed it, then the final hypothesis once
// the audio has ended. Unavailable when no model of the user's language is installed: speech in
// another language is never guessed at with a model of the wrong one.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    // The three files of a model: the acoustic model folder, the language model and the dictionary.
    struct ModelPaths {
        QString acousticModel;
        QString languageModel;
        QString dictionary;
    };

    // The folder where the distribution installs its models, one folder per language package.
    static QString defaultModelsRoot();
    // The folder where the distribution installs the US English model.
    static QString defaultModelFolder();
    // The model under `folder`; none when one of its files is missing.
    static std::optional<ModelPaths> findModel(const QString& folder = defaultModelFolder());
    // The installed model for the language of `locale` under `modelsRoot`; none when no model of
    // that language is installed. The US English model serves every English locale and the C locale
    // (whose texts are English).
    static std::optional<ModelPaths> findModelFor(const QLocale& locale, const QString& modelsRoot = defaultModelsRoot());

    // The recogniser of the installed model (none: unavailable); by default the model of the
    // user's current locale. `recognisesLanguage` false: the model is there but not of the user's
    // language, so nothing is recognised on this computer.
    explicit PocketSphinxRecognizer(std::optional<ModelPaths> model = findModelFor(QLocale()),
                                    bool recognisesLanguage = true);

    // The recogniser for `locale`: the model of its language when one is installed. For a language
    // with no model this recogniser knows, the installed English model stands without recognising
    // (available, but no on-device recognition of that language), so push-to-talk says that it
    // transcribes English rather than asking for a package that is already installed.
    static std::unique_ptr<PocketSphinxRecognizer> forLocale(const QLocale& locale,
                                                             const QString& modelsRoot = defaultModelsRoot());

    bool isAvailable() const override { return m_model.has_value(); }
    // PocketSphinx never leaves the computer; it recognises only the language of its model.
    bool supportsOnDeviceRecognition() const override { return m_recognisesLanguage; }
    // 16 kHz mono; buffers in another format are mixed down and resampled.
    AudioFormat audioFormat() const override { return AudioFormat{sampleRate, 1}; }
    std::unique_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                     ResultHandler handler) override;

    static constexpr int sampleRate = 16000;

    // The samples of `buffer` as 16 kHz mono (averaged channels, linear interpolation).
    static std::vector<qint16> toDecoderSamples(const AudioBuffer& buffer);

private:
    std::optional<ModelPaths> m_model;
    bool m_recognisesLanguage = true;
};
