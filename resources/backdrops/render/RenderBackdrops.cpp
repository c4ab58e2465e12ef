// Draws the ten built-in backdrop pictures once; the JPEG files it writes are committed beside it.
// Build and run with render.sh in this folder. Every picture is made from gradients and shapes
// with a fixed random seed, so running it again gives the same pictures.
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

namespace {

// The scenes below use absolute coordinates chosen for this size, so changing it means adjusting
// their numbers too.
constexpr int width = 1600;
constexpr int height = 1000;

using Random = std::mt19937;

// Each call advances the shared generator, so adding, removing or reordering calls changes
// everything drawn after them in that picture. How the generator's output maps to a double is up
// to the standard library, so another library may give other numbers for the same seed.
double uniform(Random& random, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(random);
}

// Stops are fractions of the full height. Below the last stop its colour simply continues: in
// duneEvening the stop at 0.7 holds from y = 700 down. The fill is opaque for opaque colours, so
// it has to come first in a scene.
void sky(QPainter& p, std::initializer_list<std::pair<double, QColor>> stops)
{
    QLinearGradient gradient(0, 0, 0, height);
    for (const auto& [at, colour] : stops)
        gradient.setColorAt(at, colour);
    p.fillRect(0, 0, width, height, gradient);
}

// Fades from the colour's own alpha at the centre to nothing at the radius. Beyond the radius the
// gradient stays clear, so filling the whole picture changes only the disc.
void glow(QPainter& p, QPointF centre, double radius, QColor colour)
{
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, colour);
    QColor clear = colour;
    clear.setAlpha(0);
    gradient.setColorAt(1, clear);
    p.fillRect(0, 0, width, height, gradient);
}

// A band of hills: a smooth ridge line at `base` with waves of the given amplitude, filled down.
QPainterPath ridge(Random& random, double base, double amplitude, int waves, double sharpness = 1.0)
{
    QPainterPath path;
    path.moveTo(0, height);
    // Two draws per ridge, whatever its size, set where the waves start.
    const double phase1 = uniform(random, 0, 6.28), phase2 = uniform(random, 0, 6.28);
    // 1600 is a multiple of 8, so the last point lies exactly on the right edge.
    for (int x = 0; x <= width; x += 8) {
        const double t = double(x) / width;
        // The weights add up to 1, so the wave stays within -1 and 1 and the crest within base ±
        // amplitude: base 640 with amplitude 40 gives y from 600 to 680. In the first sine, waves
        // counts half periods, so 2 makes one full swing across the picture.
        double wave = std::sin(t * waves * 3.14159 + phase1) * 0.65 + std::sin(t * waves * 7.1 + phase2) * 0.35;
        // An exponent below 1 pushes middling values outwards: with 0.6, 0.25 becomes about 0.44,
        // which makes steeper flanks. The sign is put back separately because pow of a negative
        // number with a fractional exponent is not a number.
        if (sharpness != 1.0)
            wave = std::copysign(std::pow(std::abs(wave), sharpness), wave);
        path.lineTo(x, base - wave * amplitude);
    }
    path.lineTo(width, height);
    path.closeSubpath();
    return path;
}

// from and to are heights in the picture, not in the path. Above from the path has the plain top
// colour, below to the plain bottom colour.
void fillVertical(QPainter& p, const QPainterPath& path, QColor top, QColor bottom, double from, double to)
{
    QLinearGradient gradient(0, from, 0, to);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.fillPath(path, gradient);
}

// The size is a radius, so stars are 1.2 to 4 pixels wide. Scenes with land draw it afterwards to
// cover the stars that fall behind it.
void stars(QPainter& p, Random& random, int count, double maxY)
{
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const double size = uniform(random, 0.6, 2.0);
        p.setBrush(QColor(255, 255, 255, int(uniform(random, 70, 230))));
        p.drawEllipse(QPointF(uniform(random, 0, width), uniform(random, 0, maxY)), size, size);
    }
}

// Painted from back to front: the sun's disc sits at the centre of its glow, and each dune is
// lower and darker than the one before. The sun reaches down to y = 630 and the first crest lies
// between 600 and 680, so the dune may hide its lower rim.
void duneEvening(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0x3b, 0x2a, 0x5c)}, {0.45, QColor(0xd9, 0x6c, 0x4a)}, {0.7, QColor(0xf4, 0xb8, 0x6a)}});
    glow(p, {1050, 560}, 420, QColor(255, 214, 150, 200));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 232, 190));
    p.drawEllipse(QPointF(1050, 560), 70, 70);
    fillVertical(p, ridge(r, 640, 40, 2), QColor(0xb8, 0x6a, 0x45), QColor(0x7a, 0x3e, 0x2e), 580, height);
    fillVertical(p, ridge(r, 760, 60, 3), QColor(0x8c, 0x47, 0x30), QColor(0x4a, 0x24, 0x1e), 690, height);
    fillVertical(p, ridge(r, 880, 50, 2), QColor(0x5a, 0x2b, 0x22), QColor(0x2a, 0x14, 0x12), 820, height);
}

void glacierLight(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0x6f, 0x9c, 0xc9)}, {0.55, QColor(0xd6, 0xe7, 0xf2)}, {1, QColor(0xe8, 0xf1, 0xf6)}});
    fillVertical(p, ridge(r, 470, 150, 4, 0.6), QColor(0xf4, 0xf8, 0xfb), QColor(0x9f, 0xb9, 0xd0), 300, 620);
    fillVertical(p, ridge(r, 560, 110, 5, 0.6), QColor(0xc8, 0xda, 0xe8), QColor(0x6c, 0x8c, 0xab), 430, 650);
    // The ridge shapes reach the bottom of the picture, so the lake is painted after them and cuts
    // them off at a straight shore at y = 640.
    QLinearGradient lake(0, 640, 0, height);
    lake.setColorAt(0, QColor(0x7d, 0xa4, 0xc4));
    lake.setColorAt(1, QColor(0x2c, 0x4d, 0x6e));
    p.fillRect(0, 640, width, height - 640, lake);
    p.setPen(QPen(QColor(255, 255, 255, 60), 2));
    for (int i = 0; i < 30; ++i) {
        const double y = uniform(r, 660, 980), x = uniform(r, 0, width);
        p.drawLine(QPointF(x, y), QPointF(x + uniform(r, 40, 180), y));
    }
}

void meadowHaze(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0x9e, 0xc5, 0xd8)}, {0.6, QColor(0xf0, 0xe9, 0xd2)}});
    glow(p, {400, 300}, 500, QColor(255, 250, 225, 170));
    fillVertical(p, ridge(r, 560, 50, 2), QColor(0x9d, 0xb8, 0x8a), QColor(0x79, 0x9a, 0x6a), 500, height);
    // Thin veils go between the layers, so the far hills lie under two, the middle hills under one
    // and the near hills under none. Moving a veil changes the sense of distance.
    p.fillRect(0, 0, width, height, QColor(240, 240, 230, 50));
    fillVertical(p, ridge(r, 680, 70, 3), QColor(0x6f, 0x9b, 0x58), QColor(0x44, 0x6e, 0x3a), 600, height);
    p.fillRect(0, 0, width, height, QColor(240, 240, 230, 30));
    fillVertical(p, ridge(r, 830, 60, 2), QColor(0x4a, 0x7a, 0x3c), QColor(0x25, 0x45, 0x20), 760, height);
}

void tideMorning(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0xa7, 0xb8, 0xd8)}, {0.5, QColor(0xf6, 0xd3, 0xc2)}, {0.56, QColor(0xf9, 0xe2, 0xcf)}});
    glow(p, {800, 540}, 380, QColor(255, 236, 210, 200));
    // The sea starts where the last sky stop lies, 0.56 of the height, and covers the lower part
    // of the glow centred just above it.
    QLinearGradient sea(0, 560, 0, height);
    sea.setColorAt(0, QColor(0x8f, 0xa9, 0xc2));
    sea.setColorAt(1, QColor(0x2f, 0x4e, 0x6b));
    p.fillRect(0, 560, width, height - 560, sea);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 160; ++i) {
        const double y = uniform(r, 570, 990);
        // 0 at the horizon and 1 at the bottom edge. At y = 780 it is 0.5, which gives a streak
        // 140 long and 3 thick with alpha 70; nearer streaks are longer, thicker and fainter.
        const double depth = (y - 560) / 440;
        const double length = 30 + depth * 220;
        p.setBrush(QColor(255, 245, 235, int(40 + 60 * (1 - depth))));
        p.drawRoundedRect(QRectF(uniform(r, -100, width), y, length, 1.5 + depth * 3), 2, 2);
    }
}

// The three glows overlap and are translucent, so their colours mix. The stars come last and are
// not tinted by them.
void nebulaDrift(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0x07, 0x08, 0x1a)}, {1, QColor(0x12, 0x0a, 0x24)}});
    glow(p, {500, 420}, 520, QColor(0x7a, 0x3f, 0xc2, 150));
    glow(p, {1100, 600}, 460, QColor(0x2f, 0x7f, 0xc8, 140));
    glow(p, {850, 350}, 300, QColor(0xd2, 0x5b, 0x9a, 110));
    stars(p, r, 650, height);
}

void emberField(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0x1c, 0x0b, 0x0b)}, {1, QColor(0x3a, 0x12, 0x0c)}});
    // The glows are translucent, so places where several overlap grow brighter; the sparks go on
    // top of them.
    for (int i = 0; i < 14; ++i)
        glow(p, {uniform(r, 0, width), uniform(r, 300, height)}, uniform(r, 120, 360),
             QColor(uniform(r, 200, 255), uniform(r, 70, 140), 30, int(uniform(r, 60, 140))));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 260; ++i) {
        const double size = uniform(r, 1, 3.5);
        p.setBrush(QColor(255, int(uniform(r, 140, 220)), 90, int(uniform(r, 80, 220))));
        p.drawEllipse(QPointF(uniform(r, 0, width), uniform(r, 0, height)), size, size);
    }
}

void orchardDusk(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0x2c, 0x23, 0x4e)}, {0.55, QColor(0x9b, 0x5f, 0x8a)}, {0.75, QColor(0xe6, 0x9f, 0x86)}});
    fillVertical(p, ridge(r, 700, 35, 2), QColor(0x4b, 0x33, 0x52), QColor(0x2b, 0x1d, 0x33), 650, height);
    p.setPen(Qt::NoPen);
    // Rows run from back to front, at y 730, 815 and 900 with scales 0.7, 1.05 and 1.4, and get
    // darker. Each row's ground must be filled before the next row is drawn over it.
    for (int row = 0; row < 3; ++row) {
        const double y = 730 + row * 85;
        const double scale = 0.7 + row * 0.35;
        const QColor shade(0x1f - row * 6, 0x16 - row * 5, 0x26 - row * 7);
        p.setBrush(shade);
        // The step stays positive, at least 85 in the smallest row, so the loop ends. It runs 80
        // past the right edge because the crown of a tree standing outside, up to about 64 to each
        // side, can still reach into the picture.
        for (double x = uniform(r, -40, 40); x < width + 80; x += 150 * scale + uniform(r, -20, 20)) {
            p.drawRect(QRectF(x - 4 * scale, y - 10 * scale, 8 * scale, 60 * scale));
            p.drawEllipse(QPointF(x, y - 35 * scale), 46 * scale, 38 * scale);
        }
        // The trunks end at y + 50 * scale, so the ground in the same shade swallows their feet.
        p.fillRect(QRectF(0, y + 40 * scale, width, height), shade);
    }
}

void ridgeNight(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0x05, 0x0c, 0x24)}, {0.7, QColor(0x1d, 0x33, 0x5e)}});
    stars(p, r, 420, 650);
    // The moon comes after the stars so that its disc hides those behind it, and the ridges then
    // cover the stars near the horizon.
    glow(p, {1200, 220}, 200, QColor(220, 230, 255, 90));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf1, 0xf3, 0xe6));
    p.drawEllipse(QPointF(1200, 220), 44, 44);
    fillVertical(p, ridge(r, 620, 120, 3, 0.7), QColor(0x27, 0x3d, 0x66), QColor(0x17, 0x26, 0x44), 480, height);
    fillVertical(p, ridge(r, 740, 100, 4, 0.7), QColor(0x16, 0x26, 0x45), QColor(0x0c, 0x15, 0x2a), 620, height);
    fillVertical(p, ridge(r, 870, 70, 3, 0.8), QColor(0x0b, 0x12, 0x24), QColor(0x04, 0x08, 0x12), 790, height);
}

void auroraVeil(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0x03, 0x10, 0x1c)}, {1, QColor(0x0b, 0x24, 0x30)}});
    stars(p, r, 300, 800);
    for (int band = 0; band < 4; ++band) {
        QPainterPath path;
        const double base = 260 + band * 90;
        const double phase = uniform(r, 0, 6.28);
        path.moveTo(0, base + 260);
        // Dividing by 260.0 keeps the fraction; whole-number division would turn the curve into
        // steps.
        for (int x = 0; x <= width; x += 10)
            path.lineTo(x, base + std::sin(x / 260.0 + phase) * 70);
        path.lineTo(width, base + 260);
        path.closeSubpath();
        // Starts 10 above the highest possible crest and is clear again at the path's lower edge,
        // so the band shows no hard bottom line. It is strongest at 0.35, about 39 below base.
        QLinearGradient gradient(0, base - 80, 0, base + 260);
        const QColor colour = band % 2 ? QColor(0x5c, 0xf0, 0xb0) : QColor(0x6a, 0xa8, 0xf0);
        gradient.setColorAt(0, QColor(colour.red(), colour.green(), colour.blue(), 0));
        gradient.setColorAt(0.35, QColor(colour.red(), colour.green(), colour.blue(), 90));
        gradient.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
        p.fillPath(path, gradient);
    }
    fillVertical(p, ridge(r, 880, 40, 3), QColor(0x05, 0x0d, 0x12), QColor(0x02, 0x05, 0x08), 820, height);
}

void coralShallows(QPainter& p, Random& r)
{
    sky(p, {{0, QColor(0x4f, 0xc3, 0xc8)}, {0.6, QColor(0x1f, 0x8a, 0xa3)}, {1, QColor(0x0d, 0x4a, 0x6a)}});
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 220; ++i) {
        p.setBrush(QColor(255, 255, 255, int(uniform(r, 10, 40))));
        const QPointF centre(uniform(r, 0, width), uniform(r, 0, 700));
        p.drawEllipse(centre, uniform(r, 20, 90), uniform(r, 6, 24));
    }
    for (int i = 0; i < 26; ++i) {
        // Hues from red to orange, opaque at the centre. Centres may lie below the bottom edge,
        // and then only the upper part of the blob shows.
        const QColor colour = QColor::fromHsv(int(uniform(r, 0, 40)), int(uniform(r, 120, 200)), int(uniform(r, 150, 230)));
        glow(p, {uniform(r, 0, width), uniform(r, 820, 1040)}, uniform(r, 50, 140), colour);
    }
}

// The identifier becomes the file name, without the extension.
struct Picture {
    const char* identifier;
    std::function<void(QPainter&, Random&)> draw;
};

}  // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    const Picture pictures[] = {
        {"dune-evening", duneEvening},   {"glacier-light", glacierLight}, {"meadow-haze", meadowHaze},
        {"tide-morning", tideMorning},   {"nebula-drift", nebulaDrift},   {"ember-field", emberField},
        {"orchard-dusk", orchardDusk},   {"ridge-night", ridgeNight},     {"aurora-veil", auroraVeil},
        {"coral-shallows", coralShallows},
    };
    // Seeds follow the position in the list, 27 to 36. Inserting or reordering entries changes the
    // pictures that move, so a new one belongs at the end.
    unsigned seed = 27;
    for (const Picture& picture : pictures) {
        QImage image(width, height, QImage::Format_RGB32);
        // A new QImage holds uninitialised memory.
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        Random random(seed++);
        picture.draw(painter, random);
        // Painting has to be finished before the image is saved.
        painter.end();
        const QString path = folder + u'/' + QString::fromLatin1(picture.identifier) + QStringLiteral(".jpg");
        // The first failure ends the run with status 1; the files written before it stay.
        if (!image.save(path, "JPEG", 80)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
