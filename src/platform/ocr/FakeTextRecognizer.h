#pragma once

#include "platform/ocr/TextRecognizer.h"

#include <functional>
#include <mutex>

// Text recognition for tests: answers with set observations, or fails, and counts its calls.
class FakeTextRecognizer final : public TextRecognizer {
public:
    std::vector<TextObservation> recognize(const QImage& image, std::stop_token token) override;

    void setObservations(std::vector<TextObservation> observations);
    // Every call throws Failure.
    void setFails(bool fails);
    // Runs inside each call, on the calling thread, before it answers.
    void setDuringRecognition(std::function<void()> action);

    int callCount() const;
    QImage lastImage() const;

private:
    mutable std::mutex m_mutex;
    std::vector<TextObservation> m_observations;
    bool m_fails = false;
    std::function<void()> m_during;
    int m_calls = 0;
    QImage m_lastImage;
};
