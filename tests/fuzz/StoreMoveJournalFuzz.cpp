// The journal of the chat store's move: any bytes read as a journal or as none (and then the file
// is gone); a journal written for any source path on one line reads back as written (a path with
// a line feed reads back cut at it: the format has one path per line).

#include "FuzzSupport.h"

#include "store/ChatStoreLocation.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace ChatStoreLocation;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString storeFile = QDir(folder.path()).filePath(u"Lumaret.store"_s);

    Fuzz::Input input(data, size);
    const MoveKind kind = input.takeBool() ? MoveKind::liveStore : MoveKind::freshFile;
    const QString source = QString::fromUtf8(input.takeField());
    const QByteArray contents = input.rest();

    {
        QFile file(moveJournalURL(storeFile));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }
    const std::optional<MoveJournal> read = readMoveJournal(storeFile);
    if (read) {
        FUZZ_CHECK(!read->source.isEmpty() && !read->source.contains(u'\n'));
        FUZZ_CHECK(moveKindFromRaw(toRaw(read->kind)) == read->kind);
    } else {
        FUZZ_CHECK(!QFileInfo::exists(moveJournalURL(storeFile)));
    }

    writeMoveJournal(kind, source, storeFile);
    const std::optional<MoveJournal> back = readMoveJournal(storeFile);
    if (source.isEmpty())
        FUZZ_CHECK(!back);
    else if (!source.contains(u'\n'))
        FUZZ_CHECK(back == (MoveJournal{kind, source}));
    removeMoveJournal(storeFile);
    return 0;
}
