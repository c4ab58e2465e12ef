#include "ui/backdrops/BackdropLibrary.h"

#include "support/Constants.h"
#include "support/ImageDecoderLimit.h"
#include "ui/backdrops/BackdropImportError.h"
#include "ui/backdrops/BackdropNames.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SavedFile.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QUuid>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>

#include <algorithm>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The most memory the decoded pixels of an imported picture may take: enough for an image of
// about 16,000 x 16,000 pixels to be decoded and scaled down (Qt's default limit, 128 MiB, would
// refuse a 6,000 x 6,000 photograph). Checked from the header before decoding; the process-wide
// limit of Qt's readers is set once at start to let it through.
constexpr qint64 importDecodedBytesLimit = qint64(1024) << 20;
static_assert(importDecodedBytesLimit <= ImageDecoderLimit::processLimitBytes);
constexpr int jpegQuality = 80;

}  // namespace

BackdropLibrary::BackdropLibrary(QString folder) : m_folder(std::move(folder)) {}

BackdropLibrary& BackdropLibrary::forFolder(const QString& folder)
{
    static std::map<QString, std::unique_ptr<BackdropLibrary>> libraries;
    std::unique_ptr<BackdropLibrary>& library = libraries[QDir::cleanPath(folder)];
    if (!library)
        library = std::make_unique<BackdropLibrary>(QDir::cleanPath(folder));
    return *library;
}

QString BackdropLibrary::folderIn(const QString& applicationSupport)
{
    return QDir(applicationSupport).filePath(QString::fromUtf16(Constants::productWord) + u"/Backdrops"_s);
}

const QStringList& BackdropLibrary::builtInBackdropIDs()
{
    static const QStringList identifiers{
        u"dune-evening"_s, u"glacier-light"_s, u"meadow-haze"_s, u"tide-morning"_s, u"nebula-drift"_s,
        u"ember-field"_s,  u"orchard-dusk"_s,  u"ridge-night"_s, u"aurora-veil"_s,  u"coral-shallows"_s,
    };
    return identifiers;
}

bool BackdropLibrary::isBuiltInIdentifier(const QString& identifier)
{
    return builtInBackdropIDs().contains(identifier);
}

bool BackdropLibrary::isCustomIdentifier(const QString& identifier)
{
    static const QRegularExpression form(
        u"\\Acustom-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg\\z"_s);
    return form.match(identifier).hasMatch();
}

QSize BackdropLibrary::importedSize(QSize source)
{
    const double width = source.width();
    const double height = source.height();
    const double longer = std::max(width, height);
    if (longer > 1 && maxImportSide / longer < 1) {
        const double factor = maxImportSide / longer;
        return {int(std::max(1.0, width * factor)), int(std::max(1.0, height * factor))};
    }
    return {int(std::max(1.0, width)), int(std::max(1.0, height))};
}

std::optional<QString> BackdropLibrary::fileOf(const QString& identifier) const
{
    if (isCustomIdentifier(identifier)) {
        const QString path = QDir(m_folder).filePath(identifier);
        return QFileInfo(path).isFile() ? std::optional<QString>(path) : std::nullopt;
    }
    if (isBuiltInIdentifier(identifier)) {
        for (const QString& path : {u":/Backdrops/"_s + identifier + u".jpg"_s, u":/"_s + identifier + u".jpg"_s}) {
            if (QFileInfo::exists(path))
                return path;
        }
    }
    return std::nullopt;
}

std::optional<QImage> BackdropLibrary::loadBackdropImage(const QString& identifier)
{
    const std::optional<QString> path = fileOf(identifier);
    if (!path) {
        // A picture of the user's that is gone from the folder (Delete All Local Data removes the
        // folder) is no longer shown, nor kept in memory.
        m_cache.remove(identifier);
        return std::nullopt;
    }
    if (std::optional<QImage> cached = m_cache.find(identifier))
        return cached;
    QImageReader reader(*path);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    m_cache.insert(identifier, image);
    return image;
}

const QStringList& BackdropLibrary::listCustomBackdrops()
{
    // The folder went (Delete All Local Data) with the pictures listed: none is listed any more.
    if (m_customs && !m_customs->isEmpty() && !QFileInfo(m_folder).isDir()) {
        m_customs.reset();
        m_names.reset();
    }
    if (!m_customs) {
        QStringList names;
        // Only names of the exact form: anything else in the folder could not be loaded anyway.
        for (const QString& name : QDir(m_folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (isCustomIdentifier(name))
                names.append(name);
        }
        std::sort(names.begin(), names.end());
        m_customs = names;
    }
    return *m_customs;
}

QHash<QString, QString> BackdropLibrary::customBackdropNames()
{
    const QStringList& customs = listCustomBackdrops();
    if (!m_names)
        m_names = BackdropNames::load(m_folder);
    QHash<QString, QString> names;
    // How many pictures so far had each name.
    QHash<QString, int> seen;
    for (qsizetype place = 0; place < customs.size(); ++place) {
        const QString& identifier = customs.at(place);
        QString name = m_names->value(identifier);
        if (name.isEmpty())
            name = u"Your picture "_s + QString::number(place + 1);
        const int count = ++seen[name];
        names.insert(identifier, count == 1 ? name : name + u" ("_s + QString::number(count) + u')');
    }
    return names;
}

QStringList BackdropLibrary::rotationPool() { return builtInBackdropIDs() + listCustomBackdrops(); }

QString BackdropLibrary::importCustomBackdrop(const QString& filePath)
{
    return storeImport(encodeImport(filePath), QFileInfo(filePath).fileName());
}

QByteArray BackdropLibrary::encodeImport(const QString& filePath)
{
    QImageReader reader(filePath);
    const QSize sourceSize = reader.size();
    if (!sourceSize.isValid() || sourceSize.isEmpty())
        throw BackdropImportError(BackdropImportError::Kind::fileReadCorruptFile);
    const QSize target = importedSize(sourceSize);
    // Formats that can decode at a smaller size (JPEG) do so, which keeps large photographs cheap.
    const bool decodesScaled = reader.supportsOption(QImageIOHandler::ScaledSize) && target != sourceSize;
    if (decodesScaled)
        reader.setScaledSize(target);
    // The memory the decoded pixels will take, from the header, before any pixel is decoded.
    const QSize decoded = decodesScaled ? target : sourceSize;
    const QImage::Format format = reader.imageFormat();
    const qint64 bitsPerPixel = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 pixels = qint64(decoded.width()) * qint64(decoded.height());
    // Every pixel takes at least a byte: the pixel count is compared first, so the product cannot overflow.
    if (pixels > importDecodedBytesLimit || pixels * std::max<qint64>(bitsPerPixel, 8) / 8 > importDecodedBytesLimit)
        throw BackdropImportError(BackdropImportError::Kind::fileReadCorruptFile);
    QImage source = reader.read();
    if (source.isNull())
        throw BackdropImportError(BackdropImportError::Kind::fileReadCorruptFile);

    // Drawn onto an opaque picture: JPEG keeps no transparency, and transparent parts come out
    // black, the colour the gallery's picture is seen through.
    QImage picture(target, QImage::Format_RGB32);
    if (picture.isNull())
        throw BackdropImportError(BackdropImportError::Kind::fileWriteUnknown);
    picture.fill(Qt::black);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(target)), source);
    }
    source = QImage();

    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(jpegQuality);
        if (!writer.write(picture) || encoded.isEmpty())
            throw BackdropImportError(BackdropImportError::Kind::fileWriteUnknown);
    }
    return encoded;
}

QString BackdropLibrary::storeImport(const QByteArray& encoded, const QString& originalName)
{
    const QString name = u"custom-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".jpg"_s;
    if (OwnerOnlyFolder::make(m_folder) != 0)
        throw BackdropImportError(BackdropImportError::Kind::folderNotCreated, m_folder);
    // Written whole or not at all, so a failed write leaves no broken picture in the list.
    QSaveFile file(QDir(m_folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        throw BackdropImportError(BackdropImportError::Kind::writeFailed, file.errorString());
    std::optional<QString> failure = SavedFile::write(file, encoded);
    if (!failure)
        failure = SavedFile::commit(file);
    if (failure)
        throw BackdropImportError(BackdropImportError::Kind::writeFailed, *failure);
    m_customs.reset();
    keepName(name, originalName);
    return name;
}

void BackdropLibrary::keepName(const QString& identifier, const QString& name)
{
    const QMap<QString, QString> before = BackdropNames::load(m_folder);
    QMap<QString, QString> names = before;
    if (const QString kept = BackdropNames::cleaned(name); kept.isEmpty())
        names.remove(identifier);
    else
        names.insert(identifier, kept);
    // Names of pictures that are gone (removed by another program) go with the next change.
    const QStringList& present = listCustomBackdrops();
    for (auto entry = names.begin(); entry != names.end();) {
        if (present.contains(entry.key()))
            ++entry;
        else
            entry = names.erase(entry);
    }
    if (names != before)
        BackdropNames::save(m_folder, names);
    m_names.reset();
}

std::optional<QString> BackdropLibrary::removeCustomBackdrop(const QString& identifier)
{
    if (!isCustomIdentifier(identifier))
        return std::nullopt;
    QFile picture(QDir(m_folder).filePath(identifier));
    const bool removed = picture.remove();
    m_cache.remove(identifier);
    m_customs.reset();
    if (QFileInfo::exists(picture.fileName())) {
        // A picture that could not be deleted keeps its name.
        const QString why = picture.errorString();
        return removed || why.isEmpty() ? u"It could not be deleted"_s : why;
    }
    // The name goes with the picture.
    keepName(identifier, QString());
    return std::nullopt;
}
