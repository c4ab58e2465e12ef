#pragma once

#include "platform/ocr/TextRecognizer.h"

// Text recognition with Tesseract 5 and its English data, one observation per text line. Each call
// uses an engine of its own, so calls on several threads do not meet. Straight rules (window frames,
// table lines) are taken out of the picture first: beside a line of text the engine reads them as
// part of its first letter, or loses the line. A dark backdrop (a black desktop) is made light, so
// that the light windows on it are read. A picture with small text is read from an enlarged copy
// (see TesseractTextRecognizer.cpp); the boxes stay fractions of the picture given.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    std::vector<TextObservation> recognize(const QImage& image, std::stop_token token) override;
};
