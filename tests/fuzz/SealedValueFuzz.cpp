// Opening sealed values of the local data vault: any file contents and any stored text either open
// to what was sealed or to nothing, never to other bytes; a changed byte never opens; a stored data
// key that is not a key is replaced by one.

#include "FuzzSupport.h"

#include "store/InMemoryKeychainService.h"
#include "store/LocalDataVault.h"
#include "support/Encoding.h"

using namespace Qt::StringLiterals;

namespace {

const QString account = QString::fromUtf16(LocalDataVault::keyAccount);

KeychainServicing& keychainWithKey()
{
    static InMemoryKeychainService keychain;
    static const bool made = [] {
        keychain.save(Base64::encodeToString(QByteArray(32, '\x42')), account);
        return true;
    }();
    (void)made;
    return keychain;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const std::uint8_t control = input.takeByte();
    const std::uint8_t flipAt = input.takeByte();
    const QByteArray bytes = input.rest();
    KeychainServicing& keychain = keychainWithKey();

    // File contents as they are on disk.
    const std::optional<QByteArray> opened = openSealedFileIfSealed(bytes, keychain, account);
    if (bytes.size() <= 4 || !bytes.startsWith(LocalDataVault::fileMagic))
        FUZZ_CHECK(opened == bytes);

    // Sealed and opened again; one changed byte and the box does not open.
    QByteArray sealed = LocalDataVault::sealFile(bytes, keychain, account);
    FUZZ_CHECK(openSealedFileIfSealed(sealed, keychain, account) == bytes);
    const qsizetype position = 4 + flipAt % (sealed.size() - 4);
    sealed[position] = char(sealed.at(position) ^ (control | 1));
    FUZZ_CHECK(!openSealedFileIfSealed(sealed, keychain, account));
    FUZZ_CHECK(!openSealedFileIfSealed(sealed.left(position), keychain, account) || position <= 4);

    // Stored strings: the vault's own keychain (the test host's in-memory store).
    const QString text = QString::fromUtf8(bytes);
    const QString openedText = LocalDataVault::openString(text);
    if (!text.startsWith(QStringView(LocalDataVault::stringPrefix)))
        FUZZ_CHECK(openedText == text);
    if (const std::optional<QString> sealedText = LocalDataVault::sealString(text))
        FUZZ_CHECK(LocalDataVault::openString(*sealedText) == text);

    // A stored data key of any text.
    if (control & 0x80) {
        InMemoryKeychainService other;
        other.save(QString::fromUtf8(bytes), account);
        const SymmetricKey key = LocalDataVault::key(other, account);
        const std::optional<QString> stored = other.read(account);
        FUZZ_CHECK(stored.has_value());
        const std::optional<QByteArray> storedBytes = Base64::decode(QStringView(*stored));
        FUZZ_CHECK(storedBytes == key.bytes());
    }
    return 0;
}
