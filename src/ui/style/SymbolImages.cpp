/*
 * Turns a symbol name into a drawing by rewriting the text of an SVG file and rendering it.
 * paint() does the work: it looks the name up through resourcePath(), takes the file's text from a
 * cache that lives as long as the process, writes the colour and stroke width into its own copy
 * and renders that. pixmap() calls paint() on a transparent square and keeps the result in
 * QPixmapCache, and icon() collects three such pixmaps. A failed lookup, read or parse ends in
 * nothing drawn, with no error reported to the caller.
 */
#include "ui/style/SymbolImages.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtGui/QPainter>
#include <QtGui/QPixmapCache>
#include <QtSvg/QSvgRenderer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace SymbolImages {

namespace {

// The stroke width of the icon set's 24-unit grid for each weight.
double strokeWidth(Weight weight)
{
    // Widths are in grid units and scale with the drawing: 1.5 on the 24-unit grid drawn 16 pixels
    // wide comes out as 1 pixel. Without a default case, the compiler can warn when a new weight
    // is left out.
    switch (weight) {
    case Weight::light:
        return 1.5;
    case Weight::regular:
        return 2.0;
    case Weight::medium:
        return 2.25;
    case Weight::semibold:
        return 2.5;
    }
    return 2.0;
}

// The file's text, read once per file.
const QByteArray& source(const QString& path)
{
    static QHash<QString, QByteArray> files;
    auto found = files.find(path);
    if (found == files.end()) {
        QFile file(path);
        // A file that cannot be opened is stored as empty text, so it is not tried again; paint()
        // then finds the renderer invalid and draws nothing.
        found = files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    // The reference holds only until a later insertion makes the hash grow, so callers copy the
    // text at once, as paint() does.
    return *found;
}

}  // namespace

// Several names may share a file: "lock" and "lock.fill" both give lock.svg and so look the same.
// The entries are not sorted, which the linear search in resourcePath() allows for. The list is
// built on the first call and stays in place, so the reference remains valid.
const std::vector<std::pair<QString, QString>>& table()
{
    static const std::vector<std::pair<QString, QString>> symbols{
        {u"arrow.down.right"_s, u"arrow-down-right.svg"_s},
        {u"arrow.up"_s, u"arrow-up.svg"_s},
        {u"arrow.up.right"_s, u"arrow-up-right.svg"_s},
        {u"brain"_s, u"brain.svg"_s},
        {u"checkmark.circle"_s, u"circle-check.svg"_s},
        {u"checkmark.circle.fill"_s, u"circle-check.svg"_s},
        {u"checkmark.seal.fill"_s, u"badge-check.svg"_s},
        {u"circle.dashed"_s, u"circle-dashed.svg"_s},
        {u"chevron.down"_s, u"chevron-down.svg"_s},
        {u"chevron.right"_s, u"chevron-right.svg"_s},
        {u"cloud"_s, u"cloud.svg"_s},
        {u"cloud.bolt.rain.fill"_s, u"cloud-lightning.svg"_s},
        {u"cloud.drizzle.fill"_s, u"cloud-drizzle.svg"_s},
        {u"cloud.fill"_s, u"cloud.svg"_s},
        {u"cloud.fog.fill"_s, u"cloud-fog.svg"_s},
        {u"cloud.rain.fill"_s, u"cloud-rain.svg"_s},
        {u"cloud.snow.fill"_s, u"cloud-snow.svg"_s},
        {u"cloud.sun.fill"_s, u"cloud-sun.svg"_s},
        {u"desktopcomputer"_s, u"monitor.svg"_s},
        {u"doc.fill"_s, u"file-text.svg"_s},
        {u"doc.on.clipboard"_s, u"clipboard.svg"_s},
        {u"dock.rectangle"_s, u"dock.svg"_s},
        {u"ellipsis"_s, u"ellipsis.svg"_s},
        {u"ellipsis.circle"_s, u"circle-ellipsis.svg"_s},
        {u"exclamationmark.circle.fill"_s, u"circle-alert.svg"_s},
        {u"exclamationmark.shield"_s, u"shield-alert.svg"_s},
        {u"exclamationmark.triangle"_s, u"triangle-alert.svg"_s},
        {u"exclamationmark.triangle.fill"_s, u"triangle-alert.svg"_s},
        {u"externaldrive.badge.exclamationmark"_s, u"hard-drive.svg"_s},
        {u"eye"_s, u"eye.svg"_s},
        {u"eye.fill"_s, u"eye.svg"_s},
        {u"eye.slash"_s, u"eye-off.svg"_s},
        {u"gearshape"_s, u"settings.svg"_s},
        {u"globe"_s, u"globe.svg"_s},
        {u"hand.raised"_s, u"hand.svg"_s},
        {u"hand.raised.fill"_s, u"hand.svg"_s},
        {u"hourglass"_s, u"hourglass.svg"_s},
        {u"info.circle"_s, u"info.svg"_s},
        {u"internaldrive"_s, u"hard-drive.svg"_s},
        {u"keyboard"_s, u"keyboard.svg"_s},
        {u"ladybug"_s, u"bug.svg"_s},
        {u"laptopcomputer"_s, u"laptop.svg"_s},
        {u"lock"_s, u"lock.svg"_s},
        {u"lock.fill"_s, u"lock.svg"_s},
        {u"lock.open.fill"_s, u"lock-open.svg"_s},
        {u"magnifyingglass"_s, u"search.svg"_s},
        {u"menubar.rectangle"_s, u"panel-top.svg"_s},
        {u"mic"_s, u"mic.svg"_s},
        {u"mic.fill"_s, u"mic.svg"_s},
        {u"mic.slash"_s, u"mic-off.svg"_s},
        {u"paperplane"_s, u"send.svg"_s},
        {u"pencil"_s, u"pencil.svg"_s},
        {u"plus"_s, u"plus.svg"_s},
        {u"plus.circle"_s, u"circle-plus.svg"_s},
        {u"questionmark.circle"_s, u"circle-help.svg"_s},
        {u"shuffle"_s, u"shuffle.svg"_s},
        {u"hare"_s, u"rabbit.svg"_s},
        {u"sidebar.left"_s, u"panel-left.svg"_s},
        {u"square.and.pencil"_s, u"square-pen.svg"_s},
        {u"sparkles"_s, u"sparkles.svg"_s},
        {u"square.stack"_s, u"layers.svg"_s},
        {u"sun.max.fill"_s, u"sun.svg"_s},
        {u"text.append"_s, u"list-end.svg"_s},
        {u"tortoise"_s, u"turtle.svg"_s},
        {u"touchid"_s, u"fingerprint.svg"_s},
        {u"trash"_s, u"trash-2.svg"_s},
        {u"wand.and.sparkles"_s, u"wand-sparkles.svg"_s},
        {u"waveform"_s, u"audio-waveform.svg"_s},
        {u"wifi.exclamationmark"_s, u"wifi.svg"_s},
        {u"wind"_s, u"wind.svg"_s},
        {u"xmark"_s, u"x.svg"_s},
        {u"xmark.circle"_s, u"circle-x.svg"_s},
        {u"xmark.circle.fill"_s, u"circle-x.svg"_s},
    };
    return symbols;
}

// Only the table is consulted, not the resources: a path comes back even if no such file is
// bundled, and the gap shows up later as an empty drawing.
std::optional<QString> resourcePath(const QString& symbol)
{
    for (const auto& [name, file] : table()) {
        if (name == symbol)
            return u":/icons/"_s + file;
    }
    return std::nullopt;
}

void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& colour, Weight weight)
{
    const std::optional<QString> path = resourcePath(symbol);
    if (!path)
        return;
    // The icon set strokes in "currentColor", which the renderer does not resolve: the colour and
    // the weight's stroke width are written into the file's text before it is drawn.
    QByteArray text = source(*path);
    // The replacement detaches this copy from the cached bytes, so the cache keeps "currentColor"
    // for the next colour. HexRgb leaves the alpha out; it is applied through the painter's
    // opacity below.
    text.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    // Matches only the exact attribute with the value 2; any other stroke width in a file stays as
    // it is. Regular writes "2" again, semibold "2.5".
    text.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(strokeWidth(weight)) + '"');
    QSvgRenderer renderer(text);
    if (!renderer.isValid())
        return;
    painter.save();
    // Multiplied rather than set, so a fade the caller already has on the painter is kept: opacity
    // 0.5 with a colour alpha of 0.5 draws at 0.25.
    painter.setOpacity(painter.opacity() * colour.alphaF());
    // The renderer stretches the picture to the rectangle by default, so only a square one keeps a
    // square symbol's proportions.
    renderer.render(&painter, rect);
    painter.restore();
}

QPixmap pixmap(const QString& symbol, double points, const QColor& colour, double devicePixelRatio, Weight weight)
{
    // Rounded up to whole device pixels: 13 points at a ratio of 1.5 are 19.5, so 20. The lower
    // bound of 1 keeps a zero or negative size from making a null pixmap, which cannot be painted
    // on.
    const int pixels = std::max(1, int(std::ceil(points * devicePixelRatio)));
    const QString key = u"symbol/%1/%2/%3/%4"_s.arg(symbol).arg(pixels).arg(colour.name(QColor::HexArgb)).arg(int(weight));
    QPixmap made;
    if (QPixmapCache::find(key, &made))
        return made;
    made = QPixmap(pixels, pixels);
    // A new pixmap's content is undefined until it is filled.
    made.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is changed further and copied into
        // the cache.
        QPainter painter(&made);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, QRectF(0, 0, pixels, pixels), symbol, colour, weight);
    }
    // Set after painting, because the rectangle above is in device pixels; with a ratio of 2
    // already set, the painter would draw it twice too large.
    made.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, made);
    return made;
}

QIcon icon(const QString& symbol, const QColor& colour, Weight weight)
{
    // The colour is fixed into the pixmaps, so a palette change needs a new icon. An unknown
    // symbol still gives an icon that is not null, only transparent.
    QIcon made;
    for (const double points : {16.0, 24.0, 32.0})
        made.addPixmap(pixmap(symbol, points, colour, 1.0, weight));
    return made;
}

}  // namespace SymbolImages
