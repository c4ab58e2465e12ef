// The memory notes file: any bytes, sealed or plain, as the notes file or as a partition file of
// an older build. The notes that load are at most 80, each on one line; written back and read
// again they come back as the file writer spells them.

#include "FuzzSupport.h"

#include "agent/MemoryNoteText.h"
#include "agent/MemoryStore.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "store/LocalDataVault.h"
#include "support/Clock.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

QStringList noteTexts(const MemoryStore& store)
{
    QStringList texts;
    for (const MemoryStore::Fact& fact : store.facts())
        texts.append(fact.text);
    return texts;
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
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());

    Fuzz::Input input(data, size);
    const std::uint8_t control = input.takeByte();
    const QByteArray contents = input.rest();
    const bool seal = control & 1;
    const QString name = (control & 2) ? u"memory-work.md"_s : MemoryStore::fileName();
    QFile file(QDir(folder.path()).filePath(name));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly));
    const QString account = QString::fromUtf16(LocalDataVault::keyAccount);
    file.write(seal ? LocalDataVault::sealFile(contents, LocalDataVault::keychain(), account) : contents);
    file.close();

    SettingsStore settings(std::make_shared<InMemorySettingsRepository>());
    ManualClock clock;
    QStringList loaded;
    {
        MemoryStore store(settings, folder.path(), clock);
        FUZZ_CHECK(store.facts().size() <= MemoryStore::maxFacts);
        loaded = noteTexts(store);
        for (const QString& note : std::as_const(loaded))
            FUZZ_CHECK(!note.isEmpty() && !note.contains(u'\n'));
        if (store.loadFailed())
            return 0;
        store.save();
    }

    QStringList expected;
    for (const QString& note : std::as_const(loaded)) {
        const QString written = MemoryNoteText::trimmedOfBlanks(MemoryNoteText::withLineBreaksAsSpaces(note));
        if (!written.isEmpty())
            expected.append(written);
    }
    const MemoryStore reread(settings, folder.path(), clock);
    FUZZ_CHECK(!reread.loadFailed());
    FUZZ_CHECK(noteTexts(reread) == expected);
    return 0;
}
