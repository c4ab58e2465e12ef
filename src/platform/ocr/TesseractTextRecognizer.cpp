#include "platform/ocr/TesseractTextRecognizer.h"

#include "support/Cancellation.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/pageiterator.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {
bool stopRequested(void* token, int /*words*/)
{
    return static_cast<std::stop_token*>(token)->stop_requested();
}

// How a rule is found: a straight line of one grey, at least ruleLength long, most of it at most
// ruleThickness across, between pixels that differ from it by more than edgeContrast. A run of one
// grey holds the pixels within edgeContrast of its first one, so that a line blurred by scaling
// stays one line.
constexpr int ruleLength = 100;
constexpr int ruleThickness = 6;
constexpr int edgeContrast = 40;

struct Runs {
    std::vector<quint16> start;  // where each pixel's run of one grey begins, along the direction
    std::vector<quint16> end;    // one past where it ends
};

// The runs of one grey along each row (`alongRows`) or each column of `gray`.
Runs runsOf(const QImage& gray, bool alongRows)
{
    const int width = gray.width();
    const int height = gray.height();
    const size_t count = size_t(width) * size_t(height);
    Runs runs{std::vector<quint16>(count), std::vector<quint16>(count)};
    const int lines = alongRows ? height : width;
    const int span = alongRows ? width : height;
    for (int line = 0; line < lines; ++line) {
        const auto value = [&](int i) { return int(alongRows ? gray.constScanLine(line)[i] : gray.constScanLine(i)[line]); };
        const auto index = [&](int i) { return alongRows ? size_t(line) * width + i : size_t(i) * width + line; };
        int begin = 0;
        for (int i = 1; i <= span; ++i) {
            if (i < span && std::abs(value(i) - value(begin)) <= edgeContrast)
                continue;
            for (int k = begin; k < i; ++k) {
                runs.start[index(k)] = quint16(begin);
                runs.end[index(k)] = quint16(i);
            }
            begin = i;
        }
    }
    return runs;
}

// Takes away the straight rules of the picture (window frames, table lines, separators): the
// recogniser reads a rule beside a line of text as part of its first letter ("RROR" for "ERROR")
// or drops the line. Filled areas (panels, title bars, buttons, the desktop) are wider than a rule
// and stay, with any text on them. A rule takes the grey of the side that differs from it most
// (the window it frames, where its text is), so that it leaves no line beside the text.
void eraseRules(QImage& gray)
{
    const int width = gray.width();
    const int height = gray.height();
    if (width > 65535 || height > 65535)
        return;  // far beyond any screen; read as it is
    const Runs rows = runsOf(gray, true);
    const Runs columns = runsOf(gray, false);

    // What each pixel of a rule becomes; -1 where there is no rule.
    std::vector<qint16> fills(size_t(width) * size_t(height), -1);
    bool found = false;
    for (const bool vertical : {true, false}) {
        const Runs& along = vertical ? columns : rows;
        const Runs& across = vertical ? rows : columns;
        const int lines = vertical ? width : height;
        const int span = vertical ? height : width;
        const int acrossSpan = vertical ? width : height;
        // The pixel at `j` across and `k` along the line.
        const auto pixel = [&](int k, int j) {
            return int(vertical ? gray.constScanLine(k)[j] : gray.constScanLine(j)[k]);
        };
        const auto slot = [&](int k, int j) { return vertical ? size_t(k) * width + j : size_t(j) * width + k; };
        for (int line = 0; line < lines; ++line) {
            const auto index = [&](int k) { return slot(k, line); };
            // Whether the pixel lies in a thin band of one grey with both sides lighter, or both
            // darker: a line, not the edge between two areas.
            const auto isLine = [&](int k) {
                const int from = across.start[index(k)];
                const int to = across.end[index(k)];
                if (to - from > ruleThickness)
                    return false;
                const int self = pixel(k, line);
                const bool hasBefore = from > 0;
                const bool hasAfter = to < acrossSpan;
                if (!hasBefore || !hasAfter)
                    return hasBefore || hasAfter;  // a line along the picture's edge
                return (pixel(k, from - 1) > self) == (pixel(k, to) > self);
            };
            int i = 0;
            while (i < span) {
                const int end = along.end[index(i)];
                const int length = end - i;
                i = end;
                if (length < ruleLength)
                    continue;
                const int begin = end - length;
                // Which side the rule's text is on: the one that differs from the rule most, past
                // one blurred pixel.
                std::vector<int> thin;
                qint64 differenceBefore = 0;
                qint64 differenceAfter = 0;
                for (int k = begin; k < end; ++k) {
                    if (!isLine(k))
                        continue;
                    thin.push_back(k);
                    const int self = pixel(k, line);
                    const int before = across.start[index(k)] - 2;
                    const int after = across.end[index(k)] + 1;
                    differenceBefore += before >= 0 ? std::abs(pixel(k, before) - self) : 0;
                    differenceAfter += after < acrossSpan ? std::abs(pixel(k, after) - self) : 0;
                }
                // Letters that touch a rule make it look thick where they touch, never along most
                // of it; a gap between letters is a line only here and there.
                if (qsizetype(thin.size()) * 5 < qsizetype(length) * 4)
                    continue;
                found = true;
                // The rule becomes the grey its text side has most often (a letter beside it is
                // not the window's background).
                const bool takeBefore = differenceBefore >= differenceAfter;
                std::array<int, 256> sideGreys{};
                for (const int t : thin) {
                    const int side = takeBefore ? across.start[index(t)] - 2 : across.end[index(t)] + 1;
                    if (side >= 0 && side < acrossSpan)
                        ++sideGreys[size_t(pixel(t, side))];
                }
                const int fill = int(std::max_element(sideGreys.begin(), sideGreys.end()) - sideGreys.begin());
                // Where something touches or crosses the rule, it goes as far as it does in the
                // nearest row where it is thin.
                size_t nearest = 0;
                for (int k = begin; k < end; ++k) {
                    while (nearest + 1 < thin.size() && std::abs(thin[nearest + 1] - k) <= std::abs(thin[nearest] - k))
                        ++nearest;
                    const int t = thin[nearest];
                    const int from = std::max(0, across.start[index(t)] - 1);
                    const int to = std::min(acrossSpan, across.end[index(t)] + 1);
                    for (int j = from; j < to; ++j) {
                        qint16& slotFill = fills[slot(k, j)];
                        if (slotFill < 0)
                            slotFill = qint16(fill);
                    }
                }
            }
        }
    }
    if (!found)
        return;
    for (int y = 0; y < height; ++y) {
        uchar* row = gray.scanLine(y);
        for (int x = 0; x < width; ++x) {
            if (const qint16 fill = fills[size_t(y) * width + x]; fill >= 0)
                row[x] = uchar(fill);
        }
    }
}

// The lightest of `in[i - radius]` to `in[i + radius]` (within the line) for each `i`, in time
// linear in `n` whatever the radius: the maxima of fixed blocks of 2 * radius + 1, from their start
// and from their end, meet in every window.
void slidingMaximum(const uchar* in, uchar* out, int n, int radius, std::vector<uchar>& fromStart,
                    std::vector<uchar>& fromEnd)
{
    const int window = 2 * radius + 1;
    fromStart.resize(size_t(n));
    fromEnd.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        fromStart[size_t(i)] = i % window == 0 ? in[i] : std::max(fromStart[size_t(i - 1)], in[i]);
    for (int i = n - 1; i >= 0; --i)
        fromEnd[size_t(i)] = (i % window == window - 1 || i == n - 1) ? in[i] : std::max(fromEnd[size_t(i + 1)], in[i]);
    for (int i = 0; i < n; ++i)
        out[i] = std::max(fromEnd[size_t(std::max(0, i - radius))], fromStart[size_t(std::min(n - 1, i + radius))]);
}

// The lightest grey within `radius` (a square round each pixel) of each pixel of `gray`: along the
// rows first, then down the columns, a whole row at a time (the same blocks as slidingMaximum), so
// that the picture is read in its order in memory.
QImage lightestAround(const QImage& gray, int radius)
{
    const int width = gray.width();
    const int height = gray.height();
    QImage along(gray.size(), QImage::Format_Grayscale8);
    std::vector<uchar> fromStart;
    std::vector<uchar> fromEnd;
    for (int y = 0; y < height; ++y)
        slidingMaximum(gray.constScanLine(y), along.scanLine(y), width, radius, fromStart, fromEnd);

    const int window = 2 * radius + 1;
    QImage blockFromStart(gray.size(), QImage::Format_Grayscale8);
    QImage blockFromEnd(gray.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        const uchar* in = along.constScanLine(y);
        uchar* out = blockFromStart.scanLine(y);
        const uchar* previous = y % window == 0 ? in : blockFromStart.constScanLine(y - 1);
        for (int x = 0; x < width; ++x)
            out[x] = std::max(previous[x], in[x]);
    }
    for (int y = height - 1; y >= 0; --y) {
        const uchar* in = along.constScanLine(y);
        uchar* out = blockFromEnd.scanLine(y);
        const uchar* next = (y % window == window - 1 || y == height - 1) ? in : blockFromEnd.constScanLine(y + 1);
        for (int x = 0; x < width; ++x)
            out[x] = std::max(next[x], in[x]);
    }
    QImage lightest(gray.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        const uchar* above = blockFromEnd.constScanLine(std::max(0, y - radius));
        const uchar* below = blockFromStart.constScanLine(std::min(height - 1, y + radius));
        uchar* out = lightest.scanLine(y);
        for (int x = 0; x < width; ++x)
            out[x] = std::max(above[x], below[x]);
    }
    return lightest;
}

// How far round a pixel the background of its area is looked for. An area holding a square of this
// radius of its shade somewhere is wide (a desktop, a window, a bar); strokes of text and rules are
// thinner.
constexpr int areaRadius = 12;
// From this grey up, a background is light (and its text dark); below it, dark.
constexpr int lightAreaGrey = 96;

// Each light area's own background becomes white: a grey is divided by the lightest grey around it
// (`lightest`, from lightestAround with areaRadius), so that a plain light or mid-grey area (the
// desktop, a grey panel) turns white whatever its grey, and the engine does not take it for a
// picture that swallows the first letters of the window beside it. Dark areas (light text on a dark
// bar) are left as they are.
void flattenBackground(QImage& gray, const QImage& lightest)
{
    for (int y = 0; y < gray.height(); ++y) {
        uchar* row = gray.scanLine(y);
        const uchar* background = lightest.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x) {
            if (background[x] >= lightAreaGrey)
                row[x] = uchar(std::min(255, row[x] * 255 / background[x]));
        }
    }
}

// The pixels that `passable` lets through and that are connected (pixels meeting at a side) to one
// where `seed` is set (and `passable` too).
std::vector<uchar> spread(const std::vector<uchar>& passable, const std::vector<uchar>& seed, int width)
{
    const int height = int(passable.size() / size_t(width));
    std::vector<uchar> reached(passable.size(), 0);
    const auto open = [&](int x, int y) {
        const size_t p = size_t(y) * size_t(width) + size_t(x);
        return passable[p] && !reached[p];
    };
    // Filled a run of a row at a time: a run is marked, and the runs it touches in the rows above
    // and below are filled next.
    std::vector<std::pair<int, int>> pending;
    for (int startY = 0; startY < height; ++startY) {
        for (int startX = 0; startX < width; ++startX) {
            if (!seed[size_t(startY) * size_t(width) + size_t(startX)] || !open(startX, startY))
                continue;
            pending.emplace_back(startX, startY);
            while (!pending.empty()) {
                const auto [fromX, y] = pending.back();
                pending.pop_back();
                if (!open(fromX, y))
                    continue;
                int left = fromX;
                while (left > 0 && open(left - 1, y))
                    --left;
                int right = fromX + 1;
                while (right < width && open(right, y))
                    ++right;
                uchar* row = reached.data() + size_t(y) * size_t(width);
                std::fill(row + left, row + right, uchar(1));
                for (const int nextY : {y - 1, y + 1}) {
                    if (nextY < 0 || nextY >= height)
                        continue;
                    for (int x = left; x < right; ++x) {
                        if (open(x, nextY) && (x == left || !open(x - 1, nextY)))
                            pending.emplace_back(x, nextY);
                    }
                }
            }
        }
    }
    return reached;
}

// A dark backdrop becomes light. The engine decides once for the whole picture whether its ink is
// dark or light, from how much of the picture is dark: a light window on a black desktop then has
// its page taken for ink and its letters for holes in it, and little or nothing of it is read. A
// dark desktop round a window, however little of it shows, is also taken for one picture holding
// the window, and the lines of its small text are not found.
//
// A backdrop is a dark area that is wide somewhere (not a letter or a rule) and reaches the edge of
// the picture: a desktop, a maximised dark window, a bar across the screen. It is inverted, with
// everything on it that has no wide light area of its own (its light text and the holes of its
// letters); the windows and panels on it keep their grey. Dark windows and bars inside a light
// picture stay as they are: the engine reads their light text as it is. `lightest` is the lightest
// grey within areaRadius of each pixel. Returns whether anything was inverted.
bool invertBackdrops(QImage& gray, const QImage& lightest)
{
    const int width = gray.width();
    const int height = gray.height();
    const size_t size = size_t(width) * size_t(height);
    const auto isDark = [&](int x, int y) { return gray.constScanLine(y)[x] < lightAreaGrey; };

    // Most screens have no dark pixel on their edge, and so no backdrop.
    bool darkEdge = false;
    for (int x = 0; x < width && !darkEdge; ++x)
        darkEdge = isDark(x, 0) || isDark(x, height - 1);
    for (int y = 0; y < height && !darkEdge; ++y)
        darkEdge = isDark(0, y) || isDark(width - 1, y);
    if (!darkEdge)
        return false;

    // The dark pixels, and the middles of the squares of areaRadius that are all dark.
    std::vector<uchar> dark(size);
    std::vector<uchar> wideDark(size);
    bool anyWideDark = false;
    for (int y = 0; y < height; ++y) {
        const uchar* row = gray.constScanLine(y);
        const uchar* around = lightest.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            dark[size_t(y) * width + x] = row[x] < lightAreaGrey;
            wideDark[size_t(y) * width + x] = around[x] < lightAreaGrey;
            anyWideDark = anyWideDark || around[x] < lightAreaGrey;
        }
    }
    if (!anyWideDark)
        return false;

    // The backdrops: the dark areas that reach the edge, and of those the ones that are wide.
    std::vector<uchar> edge(size, 0);
    std::fill(edge.begin(), edge.begin() + width, uchar(1));
    std::fill(edge.end() - width, edge.end(), uchar(1));
    for (int y = 0; y < height; ++y) {
        edge[size_t(y) * width] = 1;
        edge[size_t(y) * width + size_t(width - 1)] = 1;
    }
    const std::vector<uchar> backdrop = spread(spread(dark, edge, width), wideDark, width);
    if (std::find(backdrop.begin(), backdrop.end(), uchar(1)) == backdrop.end())
        return false;
    edge = {};

    // What keeps its grey: the rest of the picture where it is connected to a square of areaRadius
    // that is all light.
    QImage negative = gray;
    negative.invertPixels();
    const QImage darkestNegative = lightestAround(negative, areaRadius);  // 255 less the darkest around
    std::vector<uchar> rest = std::move(dark);  // each overwritten below
    std::vector<uchar> wideLight = std::move(wideDark);
    for (int y = 0; y < height; ++y) {
        const uchar* around = darkestNegative.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            rest[size_t(y) * width + x] = !backdrop[size_t(y) * width + x];
            wideLight[size_t(y) * width + x] = 255 - around[x] >= lightAreaGrey;
        }
    }
    const std::vector<uchar> kept = spread(rest, wideLight, width);

    for (int y = 0; y < height; ++y) {
        uchar* row = gray.scanLine(y);
        const uchar* keptRow = kept.data() + size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            if (!keptRow[x])
                row[x] = uchar(255 - row[x]);
        }
    }
    // A pixel of a kept area beside the backdrop blends the two (the picture is smooth), and would
    // stay a faint line round the window once the backdrop is light: it takes the inverted
    // backdrop's grey where that is lighter.
    for (int y = 0; y < height; ++y) {
        uchar* row = gray.scanLine(y);
        const uchar* above = y > 0 ? gray.constScanLine(y - 1) : nullptr;
        const uchar* below = y + 1 < height ? gray.constScanLine(y + 1) : nullptr;
        const size_t line = size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            if (!kept[line + x])
                continue;
            uchar grey = row[x];
            if (x > 0 && backdrop[line + x - 1])
                grey = std::max(grey, row[x - 1]);
            if (x + 1 < width && backdrop[line + x + 1])
                grey = std::max(grey, row[x + 1]);
            if (above && backdrop[line - width + x])
                grey = std::max(grey, above[x]);
            if (below && backdrop[line + width + x])
                grey = std::max(grey, below[x]);
            row[x] = grey;
        }
    }
    return true;
}

// The picture as the recogniser reads it best: grey, a dark backdrop turned light, each light area
// on white, without rules. (A margin of background round the whole picture was tried and read worse:
// it adds stray quotation marks before lines; the sparse-text page modes read no better than the
// automatic one.)
QImage prepared(const QImage& image)
{
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QImage lightest = lightestAround(gray, areaRadius);
    if (invertBackdrops(gray, lightest))
        lightest = lightestAround(gray, areaRadius);
    flattenBackground(gray, lightest);
    eraseRules(gray);
    return gray;
}

// Small text: a terminal in a 7-point font has lower-case letters of about 10 pixels in the doubled
// screen capture, too few for the engine to tell them apart, and whole lines came back as a few
// stray letters. The engine reads best when a lower-case letter (the x-height) is about 22 pixels
// high, so a picture whose smaller text is below smallestGoodXHeight is enlarged (smoothly) to bring
// it to about targetXHeight. Its larger text is enlarged too, which costs time (the engine's work
// grows with the pixels) and reads as well; the enlargement is at most largestEnlargement and the
// enlarged picture at most largestPixelCount pixels, which bounds the memory and time of one glance.
constexpr double smallestGoodXHeight = 16;
constexpr double targetXHeight = 22;
constexpr double largestEnlargement = 4;
constexpr double largestPixelCount = 24'000'000;
constexpr int sourceResolution = 144;  // a screen at twice its point size

// How much `size` is enlarged before it is read, from the lines of text the engine's layout finds in
// the picture it holds: 1 when its small text is large enough already (or it has no text).
double enlargementFor(tesseract::TessBaseAPI& engine, QSize size)
{
    const std::unique_ptr<tesseract::PageIterator> line(engine.AnalyseLayout());
    if (!line)
        return 1;
    std::vector<double> xHeights;
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            continue;
        // A line of a few letters at least; a single mark (an icon, a close button) says nothing
        // about the size of the text.
        if (right - left < 3 * (bottom - top))
            continue;
        float rowHeight = 0, descenders = 0, ascenders = 0;
        line->RowAttributes(&rowHeight, &descenders, &ascenders);
        // The row's height runs from the lowest descender to the highest ascender; descenders are
        // negative.
        const double xHeight = double(rowHeight) - double(ascenders) + double(descenders);
        if (xHeight > 0)
            xHeights.push_back(xHeight);
    } while (line->Next(tesseract::RIL_TEXTLINE));
    if (xHeights.empty())
        return 1;
    // The size of the smaller text: a fifth of the lines are smaller, so a few stray marks taken
    // for lines do not decide it, and a small terminal beside a page of larger text does.
    const auto smaller = xHeights.begin() + std::ptrdiff_t(xHeights.size() / 5);
    std::nth_element(xHeights.begin(), smaller, xHeights.end());
    const double xHeight = *smaller;
    if (xHeight >= smallestGoodXHeight)
        return 1;
    const double pixels = double(size.width()) * double(size.height());
    const double factor = std::min({targetXHeight / xHeight, largestEnlargement, std::sqrt(largestPixelCount / pixels)});
    return factor > 1 ? factor : 1;
}
}  // namespace

std::vector<TextObservation> TesseractTextRecognizer::recognize(const QImage& image, std::stop_token token)
{
    throwIfStopRequested(token);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw Failure("there is no image to read");
    const QImage gray = prepared(image);
    throwIfStopRequested(token);

    tesseract::TessBaseAPI engine;
    if (engine.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        throw Failure("the English recognition data could not be loaded");
    engine.SetVariable("debug_file", "/dev/null");
    engine.SetPageSegMode(tesseract::PSM_AUTO);
    engine.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    engine.SetSourceResolution(sourceResolution);

    // Small text is read from an enlarged copy. The boxes are fractions of the picture's size,
    // the same in the copy as in the picture.
    QImage enlarged;
    if (const double factor = enlargementFor(engine, gray.size()); factor > 1) {
        throwIfStopRequested(token);
        const QSize size(qRound(gray.width() * factor), qRound(gray.height() * factor));
        enlarged = gray.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_Grayscale8);
        engine.SetImage(enlarged.constBits(), enlarged.width(), enlarged.height(), 1, int(enlarged.bytesPerLine()));
        engine.SetSourceResolution(qRound(sourceResolution * factor));
    }
    const QImage& read = enlarged.isNull() ? gray : enlarged;
    throwIfStopRequested(token);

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
    const double width = read.width();
    const double height = read.height();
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
