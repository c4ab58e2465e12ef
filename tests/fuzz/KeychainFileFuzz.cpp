// The protected keychain file store over any file: a file it cannot understand is never changed,
// and every change it reports as made is what a lookup then finds.

#include "FuzzSupport.h"

#include "platform/keychain/ProtectedFileKeychainBackend.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {

// Each run turns one fuzz input into a store file, one change and a before-and-after comparison. A
// control byte picks the case, three NUL-ended fields give service, account and value, and the
// remaining bytes become the file. Lookups first settle whether the store reads as damaged, then
// the change runs, and its status decides which checks apply. A missing file and an empty one both
// compare as empty bytes here.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The folder outlives a single run, so the file left by the previous input has to be removed
    // before this one is set up.
    static QTemporaryDir folder;
    ProtectedFileKeychainBackend store(folder.path());

    Fuzz::Input input(data, size);
    const std::uint8_t control = input.takeByte();
    const QString service = QString::fromUtf8(input.takeField());
    const QString account = QString::fromUtf8(input.takeField());
    const QByteArray value = input.takeField();
    const QByteArray contents = input.rest();
    const KeychainProtection protection =
        (control & 0x10) ? KeychainProtection::userPresence : KeychainProtection::none;

    QFile::remove(store.filePath());
    // With bit 0x20 set the store starts without a file. For example, control 0x30 is 48, and 48 %
    // 5 is 3: a remove with no file present.
    if (!(control & 0x20)) {
        QDir().mkpath(folder.path());
        // The block closes the file, flushing its buffered bytes before the store reads it.
        QFile file(store.filePath());
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    const KeychainLookup before = store.find(service, account);
    const KeychainAccounts accounts = store.accounts(service);
    const bool damaged = before.status == KeychainStatus::damagedStore;
    FUZZ_CHECK(damaged == (accounts.status == KeychainStatus::damagedStore));
    FUZZ_CHECK(before.status == KeychainStatus::success || before.status == KeychainStatus::itemNotFound || damaged);
    if (before.status == KeychainStatus::success)
        FUZZ_CHECK(accounts.accounts.contains(account));

    // Taken after both lookups, so later comparisons measure only the change itself.
    const QByteArray bytesBefore = fileBytes(store.filePath());
    KeychainStatus status = KeychainStatus::success;
    switch (control % 5) {
    case 0:
        status = store.add(service, account, value, protection);
        break;
    case 1:
        status = store.replace(service, account, value, protection);
        break;
    case 2:
        status = store.update(service, account, value);
        break;
    case 3:
        status = store.remove(service, account);
        break;
    default:
        status = store.removeAll(service);
        break;
    }

    if (damaged) {
        FUZZ_CHECK(status == KeychainStatus::damagedStore);
        FUZZ_CHECK(fileBytes(store.filePath()) == bytesBefore);
        return 0;
    }
    const KeychainLookup after = store.find(service, account);
    FUZZ_CHECK(after.status != KeychainStatus::damagedStore);
    if (status != KeychainStatus::success) {
        FUZZ_CHECK(fileBytes(store.filePath()) == bytesBefore);
        return 0;
    }
    // Must use the same selector as the switch above, or a change is checked against another's
    // result.
    switch (control % 5) {
    case 0:
    case 1:
        FUZZ_CHECK(after.status == KeychainStatus::success);
        FUZZ_CHECK(after.item.value == value && after.item.protection == protection);
        break;
    // An update is given no protection, so only the value is compared.
    case 2:
        FUZZ_CHECK(after.status == KeychainStatus::success && after.item.value == value);
        break;
    case 3:
        FUZZ_CHECK(after.status == KeychainStatus::itemNotFound);
        break;
    default:
        FUZZ_CHECK(store.accounts(service).accounts.isEmpty());
        break;
    }
    return 0;
}
