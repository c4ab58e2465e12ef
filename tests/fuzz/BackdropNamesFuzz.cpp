// The names file of the user's own backdrop pictures: any bytes are read without a crash; what is
// kept is only entries of a custom identifier with a cleaned name that is not empty, and written
// back and read again they come back as they were, from the bytes and from the file alike.

#include "FuzzSupport.h"

#include "support/TextLimits.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/backdrops/BackdropNames.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QMap<QString, QString> names = BackdropNames::parse(bytes);
    for (auto entry = names.begin(); entry != names.end(); ++entry) {
        FUZZ_CHECK(BackdropLibrary::isCustomIdentifier(entry.key()));
        const QString& name = entry.value();
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(TextLimits::characterCount(name) <= BackdropNames::maximumNameCharacters);
        FUZZ_CHECK(BackdropNames::cleaned(name) == name);
        for (const QChar unit : name)
            FUZZ_CHECK(unit.category() != QChar::Other_Control && unit != QChar::LineSeparator);
    }
    FUZZ_CHECK(BackdropNames::parse(BackdropNames::serialize(names)) == names);

    // The same bytes as the file in a folder.
    static QTemporaryDir folder;
    QFile file(QDir(folder.path()).filePath(BackdropNames::fileName()));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    file.close();
    FUZZ_CHECK(BackdropNames::load(folder.path()) == names);
    return 0;
}
