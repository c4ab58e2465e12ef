#pragma once

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

// One piece of text found in an image, usually a line. The box is in normalised image coordinates:
// 0 to 1 across each axis, origin at the bottom-left, so a greater y is higher in the image.
struct TextObservation {
    QRectF boundingBox;
    // The best reading of the text; nothing when the recogniser has none.
    std::optional<QString> topCandidate;
};

// Finds the text in an image. The application uses TesseractTextRecognizer; tests use
// FakeTextRecognizer. Slow: call it on a worker thread, never on the main thread.
class TextRecognizer {
public:
    // The recogniser could not be run on the image.
    class Failure : public std::runtime_error {
    public:
        explicit Failure(const char* what) : std::runtime_error(what) {}
    };

    virtual ~TextRecognizer() = default;

    // The observations in the order the recogniser found them. Throws Failure, or CancelledError when
    // `token` fires.
    virtual std::vector<TextObservation> recognize(const QImage& image, std::stop_token token) = 0;

protected:
    TextRecognizer() = default;
    TextRecognizer(const TextRecognizer&) = default;
    TextRecognizer& operator=(const TextRecognizer&) = default;
};
