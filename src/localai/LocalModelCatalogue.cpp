/*
 * Chooses which model to install locally, decides whether a model name or runtime address counts
 * as local, and reads the runtime's list of installed models. The choice goes from memory size and
 * processor kind to a recommended name, then down a size-ordered table until a model fits the free
 * disk space. The list goes from a size-limited HTTP request through JSON checks to a filter that
 * drops cloud and remote entries. A list that can't be fetched or read comes back as an empty
 * optional, while a requested stop is thrown to the caller.
 */
#include "localai/LocalModelService.h"

#include "localai/LocalSetupError.h"
#include "network/EgressSession.h"
#include "support/Cancellation.h"
#include "support/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>

#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 gibibyte = 1'073'741'824;
// Kept free beyond a model's download size.
constexpr qint64 diskHeadroom = 2 * gibibyte;
constexpr qint64 unknownModelSize = 5 * gibibyte;
constexpr auto modelListTimeout = std::chrono::seconds(3);
// A model list is a few kilobytes; anything near this is not one.
constexpr qint64 modelListMaximumBytes = 8LL * 1024 * 1024;

struct CatalogueEntry {
    // Must stay a null-terminated literal: QStringView and QString::fromUtf16 find its length by
    // the terminator.
    const char16_t* name;
    qint64 bytes;  // the GiB figure times 2^30, cut to whole bytes
};

// The disk ladder, largest first.
constexpr std::array<CatalogueEntry, 4> diskLadder{{
    {u"qwen2.5:14b", 9'663'676'416},
    {u"qwen2.5:7b", 5'046'586'572},
    {u"llama3.2:3b", 2'147'483'648},
    {u"llama3.2:1b", 1'395'864'371},
}};

constexpr qint64 visionSidecarBytes = 3'543'348'019;

// Spaces and tabs, but not line breaks.
bool isInlineSpace(QChar c)
{
    // QChar::isSpace also accepts these line breaks, so they have to be ruled out before it is
    // asked.
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return false;
    default:
        return c.isSpace();
    }
}

// Unlike QString::trimmed, this stops at a line break and leaves it in the text. Text of nothing
// but inline spaces gives an empty string: the first loop moves begin up to end, and the second
// then doesn't run.
QString trimmedInline(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isInlineSpace(text[begin]))
        ++begin;
    while (end > begin && isInlineSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace

QString LocalModelService::visionSidecarModel() { return u"gemma3:4b"_s; }

// Thresholds are in GiB and inclusive. With 16 GiB, Apple silicon gets qwen2.5:7b and other
// machines get llama3.2:3b, which is the largest they are offered whatever their memory.
QString LocalModelService::recommendedModel(quint64 physicalMemory, bool appleSilicon)
{
    const double gibibytes = double(physicalMemory) / double(1ULL << 30);
    if (appleSilicon) {
        if (gibibytes >= 30)
            return u"qwen2.5:14b"_s;
        if (gibibytes >= 14)
            return u"qwen2.5:7b"_s;
    }
    return gibibytes >= 7 ? u"llama3.2:3b"_s : u"llama3.2:1b"_s;
}

// Names are compared exactly, case and tag included; a name not known here gets the flat
// unknownModelSize.
qint64 LocalModelService::downloadSize(const QString& model)
{
    for (const CatalogueEntry& entry : diskLadder) {
        if (model == QStringView(entry.name))
            return entry.bytes;
    }
    if (model == visionSidecarModel())
        return visionSidecarBytes;
    return unknownModelSize;
}

// Returns the largest model that fits, starting at the recommended one and moving only to smaller
// ones. With qwen2.5:14b recommended and 6 GiB free, 9 + 2 and 4.7 + 2 GiB are too much, but 2 + 2
// fits, so llama3.2:3b is chosen. Empty when not even the last entry fits.
std::optional<QString> LocalModelService::modelsByDiskSize(const QString& recommended, qint64 freeBytes)
{
    // A recommended name that isn't on the ladder leaves this at 0, so the search covers every
    // entry.
    std::size_t start = 0;
    for (std::size_t i = 0; i < diskLadder.size(); ++i) {
        if (recommended == QStringView(diskLadder[i].name))
            start = i;
    }
    for (std::size_t i = start; i < diskLadder.size(); ++i) {
        if (diskLadder[i].bytes + diskHeadroom <= freeBytes)
            return QString::fromUtf16(diskLadder[i].name);
    }
    return std::nullopt;
}

QString LocalModelService::pickModelForDisk() const
{
    const QString recommended = recommendedModel();
    const std::optional<qint64> freeBytes = freeDiskSpace();
    // Unknown free space is no reason to refuse, so the recommendation stands unchecked.
    if (!freeBytes)
        return recommended;
    const std::optional<QString> chosen = modelsByDiskSize(recommended, *freeBytes);
    if (!chosen) {
        // The last ladder entry is the smallest, so this is the least space that would let any
        // model through: 1.3 + 2 GiB, shown as 3.3.
        const double needed = double(diskLadder.back().bytes + diskHeadroom) / double(gibibyte);
        throw LocalSetupError(u"Not enough free disk space for a local AI model. Free up at least %1 GB and try again."_s
                                  .arg(needed, 0, 'f', 1));
    }
    if (*chosen != recommended)
        Log::aiProvider().info(u"Disk is tight; installing %1 instead of %2", Log::pub(*chosen), Log::pub(recommended));
    return *chosen;
}

std::optional<qint64> LocalModelService::freeDiskSpace() const
{
    if (!m_environment.freeSpace)
        return std::nullopt;
    const std::optional<qint64> bytes = m_environment.freeSpace();
    // Zero or a negative figure counts as unknown, not as a full disk, so pickModelForDisk doesn't
    // throw because of it.
    if (!bytes || *bytes <= 0)
        return std::nullopt;
    return bytes;
}

QString LocalModelService::identityKeyPath(const QString& homeFolder)
{
    return QDir(homeFolder).filePath(u".ollama/id_ed25519"_s);
}

bool LocalModelService::hasIdentityKey(const QString& homeFolder)
{
    return QFileInfo::exists(identityKeyPath(homeFolder));
}

QString LocalModelService::pullFailureMessage(const QString& errorText, const QString& model)
{
    // Tested before the general remedies, since an error naming the key file needs a different
    // runtime, not more space or a better connection.
    if (errorText.contains(u"id_ed25519"_s))
        return u"An Ollama already running on this computer has lost its identity key, so it can't download models. "
               "Stop it (sudo systemctl stop ollama when it runs as a service, otherwise end its ollama process) and press "
               "Retry. Lumaret will run its own."_s;
    // What to do next, from what the runtime said: a full disk wants space, anything else may be
    // the network (the runtime fetches from its library) or a runtime that refused.
    const QString lowered = errorText.toLower();
    const bool diskFull = lowered.contains(u"no space left"_s) || lowered.contains(u"disk full"_s)
                          || lowered.contains(u"not enough space"_s);
    const QString remedy = diskFull ? u"Free up some disk space, then press Retry."_s
                                    : u"Check your internet connection and that Ollama is running, then press Retry."_s;
    // Avoids a doubled full stop when the runtime's text already ends in one.
    const QString stop = errorText.endsWith(u'.') ? u" "_s : u". "_s;
    return u"Couldn't download the model "_s + model + u": "_s + errorText + stop + remedy;
}

bool LocalModelService::isCloudModel(const QString& name)
{
    const QString lowered = name.trimmed().toLower();
    // The last colon is used because a name may begin with a host and port, which has a colon of
    // its own.
    const qsizetype colon = lowered.lastIndexOf(u':');
    if (colon < 0)
        return lowered.endsWith(u"-cloud"_s);
    const QString tag = lowered.mid(colon + 1).trimmed();
    if (tag == u"cloud"_s)
        return true;
    // A slash after the last colon means that colon belongs to a host's port, as in
    // "host:5000/name", so there is no tag to judge.
    if (tag.contains(u'/'))
        return false;
    return tag.endsWith(u"-cloud"_s);
}

bool LocalModelService::isLocalRuntimeURL(const QString& text)
{
    const QUrl url(trimmedInline(text), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString host = url.host().toLower();
    if (host != u"localhost"_s && host != u"127.0.0.1"_s && host != u"::1"_s)
        return false;
    // The port must be written out: QUrl::port returns -1 when the address has none.
    return url.port() == 11434;
}

QStringList LocalModelService::localModelNames(const QList<QJsonObject>& models)
{
    QStringList names;
    for (const QJsonObject& entry : models) {
        const QJsonValue name = entry.value(u"name"_s);
        if (!name.isString() || isCloudModel(name.toString()))
            continue;
        // A missing, non-string or blank value doesn't mark the entry as remote; only real text
        // does.
        const auto namesRemote = [&entry](const QString& key) {
            const QJsonValue value = entry.value(key);
            return value.isString() && !value.toString().trimmed().isEmpty();
        };
        if (namesRemote(u"remote_host"_s) || namesRemote(u"remote_model"_s))
            continue;
        names.append(name.toString());
    }
    return names;
}

std::optional<QByteArray> LocalModelService::fetchModelList(std::stop_token stop)
{
    throwIfStopRequested(stop);
    HttpRequest request;
    request.url = runtimeUrl(u"/api/tags"_s);
    // Setting a path makes a broken address look valid again, so the address is checked first.
    if (!m_environment.runtimeBaseUrl.isValid() || !request.url.isValid())
        return std::nullopt;
    request.timeout = modelListTimeout;
    request.maxResponseBytes = modelListMaximumBytes;
    try {
        // The status is not looked at: an error status with a readable list is still a list.
        return m_session->send(request, stop).body;
    } catch (const CancelledError&) {
        // Caught ahead of the general handler so that a cancellation reaches the caller and isn't
        // turned into an empty result.
        throw;
    } catch (const std::exception&) {
        // A stop may surface as an ordinary network error, so it is checked again before the
        // failure is reported as having no list.
        throwIfStopRequested(stop);
        return std::nullopt;
    }
}

// An empty optional means the list is unknown; an empty list means the runtime answered but has no
// local models. Callers must keep the two apart.
std::optional<QStringList> LocalModelService::installedModels(std::stop_token stop)
{
    const std::optional<QByteArray> body = fetchModelList(stop);
    if (!body)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue models = document.object().value(u"models"_s);
    if (!models.isArray())
        return std::nullopt;
    QList<QJsonObject> entries;
    for (const QJsonValue& entry : models.toArray()) {
        // One malformed entry discards the whole answer, so a partial list is never passed off as
        // complete.
        if (!entry.isObject())
            return std::nullopt;
        entries.append(entry.toObject());
    }
    return localModelNames(entries);
}

bool LocalModelService::isModelInstalled(const QString& model, std::stop_token stop)
{
    const std::optional<QStringList> names = installedModels(stop);
    // An unreadable list also answers false, so false alone doesn't prove the model is absent;
    // installedModels tells the two cases apart.
    if (!names)
        return false;
    for (const QString& name : *names) {
        if (name == model || name.startsWith(model + u'.'))
            return true;
    }
    return false;
}
