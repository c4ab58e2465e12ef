#include "platform/ocr/TesseractTextRecognizer.h"

#include "support/Cancellation.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace {
bool stopRequested(void* token, int /*words*/)
{
    return static_cast<std::stop_token*>(token)->stop_requested();
}
}  // namespace

std::vector<TextObservation> TesseractTextRecognizer::recognize(const QImage& image, std::stop_token token)
{
    throwIfStopRequested(token);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw Failure("there is no image to read");
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);

    tesseract::TessBaseAPI engine;
    if (engine.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        throw Failure("the English recognition data could not be loaded");
    engine.SetVariable("debug_file", "/dev/null");
    engine.SetPageSegMode(tesseract::PSM_AUTO);
    engine.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    engine.SetSourceResolution(144);  // a screen at twice its point size

    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &stopRequested;
    monitor.cancel_this = &token;
    // Tesseract's worker threads spin while they wait and slow recognition down many times over on a
    // busy machine; one thread is the fast choice for a single screenshot.
    int status = -1;
#pragma omp teams num_teams(1) thread_limit(1)
    status = engine.Recognize(&monitor);
    throwIfStopRequested(token);
    if (status != 0)
        throw Failure("the image could not be read");

    std::vector<TextObservation> observations;
    const std::unique_ptr<tesseract::ResultIterator> line(engine.GetIterator());
    if (!line)
        return observations;
    const double width = gray.width();
    const double height = gray.height();
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            continue;
        const std::unique_ptr<char[]> utf8(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
        std::optional<QString> text;
        if (utf8) {
            QString value = QString::fromUtf8(utf8.get());
            while (value.endsWith(u'\n'))
                value.chop(1);
            if (!value.trimmed().isEmpty())
                text = value;
        }
        // Tesseract counts from the top-left corner; observations from the bottom-left.
        observations.push_back(TextObservation{
            QRectF(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height), text});
    } while (line->Next(tesseract::RIL_TEXTLINE));
    return observations;
}
