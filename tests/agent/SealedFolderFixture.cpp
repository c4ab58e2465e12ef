/*
 * Gives tests a vault that can be reset, over an in-memory keychain store, with helpers that seal,
 * open and inspect files and a capture of log lines. The store, the key cache and the lock are
 * reached through static calls, so tests in one process share them, and the vault is reset before
 * and after each test. Where the stored key changes, the key cache is cleared too, or the old key
 * could stay in use.
 */
#include "SealedFolderFixture.h"

#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/KeychainPlatform.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "support/Encoding.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <stdexcept>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

AppLogLines*& currentLog()
{
    static AppLogLines* current = nullptr;
    return current;
}

QString keyAccount() { return QString::fromUtf16(LocalDataVault::keyAccount); }

}  // namespace

AppLogLines::AppLogLines()
{
    // The pointer is set before the handler is installed, so the first message already finds this
    // object.
    currentLog() = this;
    m_previous = qInstallMessageHandler(&AppLogLines::handle);
}

AppLogLines::~AppLogLines()
{
    qInstallMessageHandler(m_previous);
    currentLog() = nullptr;
}

void AppLogLines::handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const QString appCategory = QString::fromUtf16(Constants::bundleIdentifier) + u".app"_s;
    if (currentLog() && QString::fromUtf8(context.category) == appCategory)
        currentLog()->lines.push_back({type, text});
}

// Warnings and critical lines both count as errors; debug lines stay in `lines` but appear neither
// here nor in infos().
QStringList AppLogLines::errors() const
{
    QStringList texts;
    for (const Line& line : lines) {
        if (line.type == QtWarningMsg || line.type == QtCriticalMsg)
            texts.append(line.text);
    }
    return texts;
}

QStringList AppLogLines::infos() const
{
    QStringList texts;
    for (const Line& line : lines) {
        if (line.type == QtInfoMsg)
            texts.append(line.text);
    }
    return texts;
}

std::vector<SealedFolderFixture::SealingPrevention> SealedFolderFixture::sealingPreventions()
{
    return {
        {"locked", [] { LocalDataVault::setDataLocked(true); }},
        {"no key can be made",
         [] {
             // The cached key has to go as well as the stored one: the vault must then add a new
             // key, and adding is what is set to fail.
             keychainStore().reset();
             LocalDataVault::keychain().clearCache();
             keychainStore().setFailure(FakeKeychainBackend::Operation::add, KeychainStatus::ioFailure);
         }},
    };
}

void SealedFolderFixture::resetVault()
{
    keychainStore().reset();
    keychainStore().clearFailures();
    LocalDataVault::setDataLocked(false);
    LocalDataVault::keychain().clearCache();
}

void SealedFolderFixture::SetUp()
{
    keychainStore().reset();
    resetVault();
}

void SealedFolderFixture::TearDown()
{
    keychainStore().reset();
    resetVault();
}

FakeKeychainBackend& SealedFolderFixture::keychainStore()
{
    // A store of another kind makes the cast give null, so the throw comes before a test can reset
    // or overwrite a real keychain.
    auto* store = dynamic_cast<FakeKeychainBackend*>(KeychainPlatform::backend().get());
    if (!store)
        throw std::logic_error("the test host's keychain store is not the in-memory one");
    return *store;
}

void SealedFolderFixture::replaceDataKey()
{
    // The bytes are fixed, so calling this twice leaves the same key.
    const QByteArray other(32, '\x5a');
    keychainStore().put(QString::fromUtf16(Constants::bundleIdentifier), keyAccount(),
                        KeychainItem{Base64::encodeToString(other).toLatin1(), KeychainProtection::none});
    LocalDataVault::keychain().clearCache();
}

QByteArray SealedFolderFixture::sealed(const QString& text)
{
    return LocalDataVault::sealFile(text.toUtf8(), LocalDataVault::keychain(), keyAccount());
}

void SealedFolderFixture::emptyFolder() const
{
    const QDir dir(folder.path());
    for (const QFileInfo& entry : dir.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)) {
        QFile::setPermissions(entry.filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A link to a folder is removed as a link; removing it recursively would empty the folder
        // it points to.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

bool SealedFolderFixture::fileExists(const QString& name) const { return QFileInfo::exists(folder.filePath(name)); }

std::optional<QString> SealedFolderFixture::openedFile(const QString& name) const
{
    const QByteArray bytes = fileBytes(name);
    if (!bytes.startsWith(QByteArrayView(LocalDataVault::fileMagic)))
        return std::nullopt;
    const std::optional<QByteArray> plain = openSealedFileIfSealed(bytes, LocalDataVault::keychain(), keyAccount());
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

unsigned SealedFolderFixture::modeOf(const QString& name) const
{
    struct stat info {};
    if (stat(QFile::encodeName(folder.filePath(name)).constData(), &info) != 0)
        return 0;
    // The file type is masked off: a regular file with st_mode 0100600 gives 0600. The 0 returned
    // above for a failed stat looks the same as a file without permissions.
    return info.st_mode & 07777;
}

}  // namespace TestSupport
