/*
 * Finds a local AI runtime or, when there is none, downloads the pinned release and installs it as
 * the managed copy. The archive goes to a uniquely named file in the product folder, is compared
 * with its pinned SHA-256, and is unpacked into a staging folder beside the managed one. The
 * executable inside must then match a digest of its own before two renames swap the new copy in.
 * Because the managed folder is touched last, a failure or cancel before that leaves the installed
 * copy alone. Temporary files are removed by scope guards, and those of an interrupted run at the
 * start of the next download.
 */
#include "localai/LocalModelService.h"

#include "app/ProviderError.h"
#include "localai/RuntimeArchive.h"
#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/NetworkError.h"
#include "support/Cancellation.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 hashReadBytes = 1024 * 1024;
// The download's idle timeout, and the upper bound of the whole transfer.
constexpr std::chrono::milliseconds downloadIdleTimeout{60'000};
constexpr std::chrono::milliseconds downloadDeadline{std::chrono::hours(3)};
// The most bytes read of a failure's body (it is never kept).
constexpr qint64 errorBodyBytes = 4096;

// Names of the download's own files in the product folder; leftovers of an interrupted attempt are
// recognised by them and removed before the next download.
constexpr char16_t archivePrefix[] = u"runtime-download-";
constexpr char16_t stagingPrefix[] = u"runtime-staging-";

const QString notConfiguredText =
    u"This build of Lumaret has no verified download of the local AI runtime configured, so it can't install "
    u"one. Install Ollama yourself, or add your own AI service in Settings → AI."_s;
const QString archiveMismatchText =
    u"The AI runtime Lumaret downloaded was not the version it expected, so it was deleted. Try again in a "
    u"little while."_s;
const QString unpackFailedText = u"The downloaded AI runtime couldn't be unpacked. Try again."_s;
const QString executableMismatchText =
    u"The downloaded AI runtime was not the one Lumaret expected and was deleted. Try again in a little "
    u"while."_s;

// Runs `fn` when the scope ends, however it ends.
template <typename Fn>
class ScopeExit {
public:
    explicit ScopeExit(Fn fn) : m_fn(std::move(fn)) {}
    // The destructor is implicitly noexcept, so a throwing `m_fn` would end the program. Copying
    // is deleted because a second copy would run the cleanup twice.
    ~ScopeExit() { m_fn(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Fn m_fn;
};

// Removes what an interrupted earlier download left in `folder`.
void removeLeftovers(const QString& folder)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QString::fromUtf16(archivePrefix) + u"*"_s, QString::fromUtf16(stagingPrefix) + u"*"_s},
                      QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        // isDir() follows links. A link to a folder is therefore removed as a link, and the
        // contents of the folder it points at stay.
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

// Whether `path` is a regular file (a link does not count).
bool isRegularFile(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Uses lstat, so a dangling link at `path` also counts as existing and gets moved aside in the
// swap.
bool exists(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

}  // namespace

// Returns the path of a usable runtime. Failures with a text for the user are thrown as
// ProviderError, failures of local file operations as std::runtime_error, and a requested stop
// ends the work between steps.
QString LocalModelService::ensureRuntime(std::stop_token stop)
{
    // No digest is compared for a runtime found here; verifyRuntimeAtLaunch does that when it is
    // started.
    if (const std::optional<QString> existing = findRuntime()) {
        Log::aiProvider().info(u"Using existing local AI runtime at %1"_s, Log::pub(*existing));
        return *existing;
    }
    const RuntimeRelease& release = m_environment.release;
    if (!release.isConfigured())
        throw ProviderError::localSetupFailed(notConfiguredText);
    throwIfStopRequested(stop);

    onMain([this] { setPhase(Phase::downloadingRuntime()); });
    const QUrl address = release.archiveUrl;
    if (!address.isValid() || address.isRelative() || address.host().isEmpty())
        throw ProviderError::networkUnavailable();

    const QString productFolder =
        QDir(m_environment.dataFolder).filePath(QString::fromUtf16(Constants::productWord));
    if (const int error = OwnerOnlyFolder::make(productFolder); error != 0)
        throw std::runtime_error("the folder for the runtime download could not be created: " +
                                 SystemError::text(error).toStdString());
    removeLeftovers(productFolder);

    // The archive's file: a fresh unique name, removed on every way out.
    QString archivePath;
    {
        QTemporaryFile placeholder(QDir(productFolder).filePath(QString::fromUtf16(archivePrefix) + u"XXXXXX.tgz"_s));
        // Without this the file would vanish with `placeholder` at the end of the block, and its
        // unique name would no longer be reserved for the download.
        placeholder.setAutoRemove(false);
        if (!placeholder.open())
            throw std::runtime_error("the runtime download's file could not be created");
        archivePath = placeholder.fileName();
    }
    const ScopeExit removeArchive([&archivePath] { QFile::remove(archivePath); });

    const std::shared_ptr<EgressSession> session = m_environment.makeDownloadSession
                                                       ? m_environment.makeDownloadSession()
                                                       : AppNetwork::makeSession(EgressFeature::aiSetup, {});
    // Guards run in reverse order of declaration, so the session is closed before removeArchive
    // deletes the file it writes to.
    const ScopeExit closeSession([&session] { session->finishTasksAndInvalidate(); });

    HttpRequest request;
    request.url = address;
    request.timeout = downloadIdleTimeout;
    request.deadline = downloadDeadline;
    request.maxResponseBytes = release.maximumArchiveBytes;
    request.maxErrorBodyBytes = errorBodyBytes;

    // Progress reaches the main thread only when the whole percent changes, and changes the phase
    // only while it still shows this download.
    std::mutex percentMutex;
    // Starts at -1 so that 0 percent counts as a change and is reported.
    int lastPercent = -1;
    const auto onProgress = [this, &percentMutex, &lastPercent](qint64 written, std::optional<qint64> expected) {
        // Without a usable total the phase stays at the plain download set above; this also keeps
        // the division below from dividing by zero.
        if (!expected || *expected < 1)
            return;
        // A server that sends more than it announced is cut at the cap; its percent stops at 100.
        const int percent = int(std::min(100.0, double(written) / double(*expected) * 100.0));
        {
            const std::lock_guard lock(percentMutex);
            if (percent == lastPercent)
                return;
            lastPercent = percent;
        }
        // `percent` is captured by value so that this task needs none of the locals above. The
        // phase check keeps a late report from turning a later phase back into the download.
        onMain([this, percent] {
            if (phase().kind == Phase::Kind::downloadingRuntime)
                setPhase(Phase::downloadingRuntime(percent));
        });
    };

    DownloadResult result;
    try {
        result = session->download(request, archivePath, stop, onProgress);
    } catch (const NetworkError& error) {
        // Going over the size cap means this can't be the pinned archive, so it gets the same text
        // as a digest mismatch. Other network errors pass on unchanged.
        if (error.kind() != NetworkError::Kind::responseTooLarge)
            throw;
        Log::aiProvider().error(u"Downloaded runtime was larger than %1 bytes; deleted"_s,
                                release.maximumArchiveBytes);
        breadcrumb(u"runtime download larger than %1 bytes for %2; deleted"_s.arg(release.maximumArchiveBytes)
                       .arg(release.version));
        throw ProviderError::localSetupFailed(archiveMismatchText);
    }
    // Checked before the status, so that a cancelled transfer is not reported as a network
    // failure.
    throwIfStopRequested(stop);
    if (result.statusCode < 200 || result.statusCode > 299 || !result.saved)
        throw ProviderError::networkUnavailable();

    const std::optional<QString> archiveDigest = sha256OfFile(archivePath, stop);
    throwIfStopRequested(stop);
    // A file that could not be opened gives nullopt, which compares unequal and so counts as a
    // mismatch. The pinned value is lowercased because sha256OfFile returns lowercase hex.
    if (archiveDigest != release.archiveSha256.toLower()) {
        QFile::remove(archivePath);
        Log::aiProvider().error(u"Downloaded runtime did not match the pinned digest; deleted"_s);
        breadcrumb(u"runtime digest mismatch for %1; deleted"_s.arg(release.version));
        throw ProviderError::localSetupFailed(archiveMismatchText);
    }

    // Unpack into a fresh folder beside the managed one, so a failure leaves the old copy as it was.
    QTemporaryDir staging(QDir(productFolder).filePath(QString::fromUtf16(stagingPrefix) + u"XXXXXX"_s));
    if (!staging.isValid())
        throw std::runtime_error("the runtime's unpacking folder could not be created");
    // A subfolder rather than the staging folder itself: it can be renamed away while staging
    // stays behind to hold the previous copy and be deleted.
    const QString unpacked = staging.filePath(u"runtime"_s);
    try {
        RuntimeArchive::extract(archivePath, unpacked, stop, {.maximumBytes = release.maximumUnpackedBytes()});
    } catch (const RuntimeArchive::Error& error) {
        QFile::remove(archivePath);
        Log::aiProvider().error(u"Downloaded runtime could not be unpacked: %1"_s, QString::fromUtf8(error.what()));
        breadcrumb(u"runtime unpack failed (%1)"_s.arg(QString::fromUtf8(error.what())));
        throw ProviderError::localSetupFailed(unpackFailedText);
    }
    // Deleted early to free the disk space; removeArchive finding nothing later does no harm.
    QFile::remove(archivePath);

    const QString executable = QDir(unpacked).filePath(release.executableMember);
    // With a link here, the digest and the chmod below would apply to whatever it points at, not
    // to an unpacked file.
    if (!isRegularFile(executable)) {
        Log::aiProvider().error(u"Downloaded runtime holds no executable at %1"_s, Log::pub(release.executableMember));
        breadcrumb(u"runtime unpack failed (no %1 in the archive)"_s.arg(release.executableMember));
        throw ProviderError::localSetupFailed(unpackFailedText);
    }
    // verifyRuntimeAtLaunch compares the managed copy with this same pinned digest, so a mismatch
    // caught here is never installed only to be deleted at launch.
    const std::optional<QString> executableDigest = sha256OfFile(executable, stop);
    throwIfStopRequested(stop);
    if (executableDigest != release.executableSha256.toLower()) {
        staging.remove();
        Log::aiProvider().error(u"Downloaded runtime failed verification; deleted"_s);
        breadcrumb(u"runtime failed verification; deleted"_s);
        throw ProviderError::localSetupFailed(executableMismatchText);
    }
    // findRuntime passes over files this user may not execute, so without this bit the installed
    // copy would not be found.
    if (::chmod(QFile::encodeName(executable).constData(), 0755) != 0)
        throw std::runtime_error("the runtime could not be made executable");

    // Swap the verified copy in: the old one is moved aside first and put back when the move fails.
    const QString managed = managedRuntimeFolder();
    const QString previous = staging.filePath(u"previous"_s);
    const bool hadPrevious = exists(managed);
    // The old folder has to go first, since rename can't replace a folder that isn't empty. It
    // moves into staging, so a successful swap deletes it together with staging when this function
    // returns.
    if (hadPrevious && ::rename(QFile::encodeName(managed).constData(), QFile::encodeName(previous).constData()) != 0)
        throw std::runtime_error("the previous runtime could not be replaced");
    if (::rename(QFile::encodeName(unpacked).constData(), QFile::encodeName(managed).constData()) != 0) {
        if (hadPrevious)
            ::rename(QFile::encodeName(previous).constData(), QFile::encodeName(managed).constData());
        throw std::runtime_error("the runtime could not be moved into place");
    }

    Log::aiProvider().info(u"Downloaded local AI runtime %1 (archive and executable digests verified)"_s,
                           Log::pub(release.version));
    return managedRuntimePath();
}

// Returns the digest as lowercase hex, or nullopt when the file can't be opened; throws when a
// stop is requested. Reading in blocks keeps memory use at 1 MiB whatever the file's size: 2.5 MiB
// takes two full reads, a half one and a last one returning 0.
std::optional<QString> LocalModelService::sha256OfFile(const QString& path, std::stop_token stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(hashReadBytes, Qt::Uninitialized);
    for (;;) {
        // Checked before each block, so a cancel waits for one read at most.
        throwIfStopRequested(stop);
        // A failed read ends the reading like the end of the file.
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read <= 0)
            break;
        // Hashes just the bytes this read delivered; after a short read, the rest of the buffer
        // holds old or uninitialized data.
        hash.addData(QByteArrayView(buffer.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex());
}
