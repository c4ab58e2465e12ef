#pragma once

#include "voice/SpeechRecognizer.h"

#include <QtCore/QString>

#include <optional>

// The on-device recogniser over PocketSphinx and its US English model. Each recognition decodes on
// a worker of its own, reading the request's buffers as they arrive, and reports the hypothesis so
// far after every buffer that changed it, then the final hypothesis once the audio has ended.
// Unavailable when the model is not installed.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    // The three files of a model: the acoustic model folder, the language model and the dictionary.
    struct ModelPaths {
        QString acousticModel;
        QString languageModel;
        QString dictionary;
    };

    // The folder where the distribution installs the US English model.
    static QString defaultModelFolder();
    // The model under `folder`; none when one of its files is missing.
    static std::optional<ModelPaths> findModel(const QString& folder = defaultModelFolder());

    // The recogniser of the installed model (none: unavailable).
    explicit PocketSphinxRecognizer(std::optional<ModelPaths> model = findModel());

    bool isAvailable() const override { return m_model.has_value(); }
    // PocketSphinx never leaves the computer.
    bool supportsOnDeviceRecognition() const override { return true; }
    // 16 kHz mono; buffers in another format are mixed down and resampled.
    AudioFormat audioFormat() const override { return AudioFormat{sampleRate, 1}; }
    std::unique_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                     ResultHandler handler) override;

    static constexpr int sampleRate = 16000;

    // The samples of `buffer` as 16 kHz mono (averaged channels, linear interpolation).
    static std::vector<qint16> toDecoderSamples(const AudioBuffer& buffer);

private:
    std::optional<ModelPaths> m_model;
};
