// The settings file: any file reads (every key by every typed read, and the settings store over
// it); values of every kind written to a settings file come back after it is opened again.

#include "FuzzSupport.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

template <typename T>
T takeValue(Fuzz::Input& input)
{
    // A short take is filled up with zero bytes, so the copy below has sizeof(T) bytes to read: 3
    // bytes left for a qint64 get 5 zeros.
    const QByteArray bytes = input.takeBytes(sizeof(T)).leftJustified(sizeof(T), '\0');
    T value;
    std::memcpy(&value, bytes.constData(), sizeof(T));
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(u"settings.ini"_s);
    const QString cleanPath = QDir(folder.path()).filePath(u"written.ini"_s);

    Fuzz::Input input(data, size);
    // The order of these reads is the layout of an input: the two numbers come first and the file
    // contents are whatever is left. Moving one changes what a saved input means.
    const qint64 integer = takeValue<qint64>(input);
    const double real = takeValue<double>(input);
    const bool flag = input.takeBool();
    const QString text = QString::fromUtf8(input.takeField());
    const QByteArray bytes = input.takeField();
    const QByteArray contents = input.rest();

    QFile::remove(path);
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    {
        // The block above has closed the file, so its contents are written out before the
        // repository opens it.
        auto repository = std::make_shared<UserDefaultsSettingsRepository>(path);
        for (const QString& key : repository->allKeys()) {
            (void)repository->contains(key);
            const std::optional<QString> asText = repository->string(key);
            // The fallbacks are false and zero, so a read that falls back agrees with the check
            // below.
            const bool asBool = repository->boolValue(key, false);
            const qint64 asInteger = repository->integer(key, 0);
            const double asDouble = repository->doubleValue(key, 0);
            (void)repository->data(key);
            // A text that spells a number reads as that number by every typed read.
            if (asText && asDouble == 0 && !std::isnan(asDouble))
                FUZZ_CHECK(asInteger == 0 && !asBool);
        }
        const SettingsStore store(repository);
        (void)store.model();
    }

    // The folder outlives a single input, so the file of the run before has to go or its values
    // would be there at the start.
    QFile::remove(cleanPath);
    {
        UserDefaultsSettingsRepository repository(cleanPath);
        repository.setString(text, u"model"_s);
        repository.setInteger(integer, u"count"_s);
        repository.setDouble(real, u"rate"_s);
        repository.setBool(flag, u"flag"_s);
        repository.setData(bytes, u"blob"_s);
    }
    const UserDefaultsSettingsRepository reopened(cleanPath);
    FUZZ_CHECK(reopened.string(u"model"_s) == text);
    FUZZ_CHECK(reopened.integer(u"count"_s, 0) == integer);
    // The number is made from raw bytes and may be a NaN, which is not equal even to itself;
    // infinities are left out too.
    if (std::isfinite(real))
        FUZZ_CHECK(reopened.doubleValue(u"rate"_s, 0) == real);
    // The fallback is the opposite of what was written, so a lost flag cannot pass: a written true
    // would read as false.
    FUZZ_CHECK(reopened.boolValue(u"flag"_s, !flag) == flag);
    FUZZ_CHECK(reopened.data(u"blob"_s) == bytes);
    return 0;
}
