/*
 * Builds the surroundings that the store tests run in. One group of functions resets the vault's
 * keychain, seals text under a foreign key, and creates and fills a store file with known records
 * whose counts the tests repeat in their expectations. LockHolder forks a child that takes a file
 * lock and talks to its parent over two pipes, so that a test can wait against a real second
 * process. SleepCountingClock records every sleep before passing it to a manual clock, which lets
 * a wait of many seconds finish at once and still be measured.
 */
#include "store/ChatStoreFixture.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/keychain/KeychainPlatform.h"
#include "store/ChatStoreLocation.h"
#include "store/LocalDataVault.h"
#include "store/SqliteRecordStore.h"
#include "support/Encoding.h"
#include "support/crypto/AesGcm.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace TestSupport {

void resetLocalDataVault()
{
    // The cast to a reference throws std::bad_cast if the installed backend is not the fake one,
    // so a wrongly set up test host stops here before anything is reset.
    dynamic_cast<FakeKeychainBackend&>(*KeychainPlatform::backend()).reset();
    // Cleared after the backend, so that no key read from its old contents stays in use.
    LocalDataVault::keychain().clearCache();
    LocalDataVault::setDataLocked(false);
}

QString sealedWithAnotherKey(const QString& text)
{
    // The key exists only for this one call, so nothing can open the box afterwards.
    const QByteArray box = AesGcm::seal(SymmetricKey::generate(), text.toUtf8());
    return QString::fromUtf16(LocalDataVault::stringPrefix) + Base64::encodeToString(box);
}

std::unique_ptr<ModelContext> createStore(const QString& path, const TextSealer& sealer)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return std::make_unique<ModelContext>(sealer, ChatStoreLocation::openWritableContainer(path, true));
}

void fillStandardStore(ModelContext& context)
{
    const TextSealer& sealer = context.sealer();
    // All record times count in minutes from this fixed UTC start, which keeps the order of
    // records the same on each run and in any time zone.
    const QDateTime start(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    // Shared by a message and the document record below, so the store holds a reference that a
    // copy has to keep intact.
    const QUuid documentId = QUuid::createUuid();
    auto at = [&](int minutes) { return start.addSecs(minutes * 60); };

    auto* trip = new Conversation(sealer, QUuid::createUuid(), u"Trip to Lisbon"_s, at(0));
    trip->setUpdatedAt(at(30));
    trip->setRollingSummary(u"We planned two days by the river."_s);
    trip->setPersonaPreset(u"travel"_s);
    trip->setSpaceRaw(u"work"_s);
    context.insert(trip);
    auto addTo = [&](Conversation* conversation, ChatMessage* message) {
        conversation->addMessage(message);
        context.insert(message);
        return message;
    };
    // Inserted out of time order: the copy takes them oldest first.
    addTo(trip, new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, u"Here is a plan"_s, at(2),
                                MessageStatus::delivered));
    addTo(trip, new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Plan a trip ✈️"_s, at(1),
                                MessageStatus::delivered));
    ChatMessage* answer = addTo(trip, new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant,
                                                      u"Flights found"_s, at(4), MessageStatus::delivered));
    answer->setToolSummary(u"Searched flights\nChecked hotels"_s);
    answer->setSourceDomains(QStringList{u"a.example"_s, u"b.example"_s});
    answer->setHitTokenLimit(true);
    answer->setPlaceRaw(u"this-mac|small-model"_s);
    addTo(trip, new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"See the attached plan"_s, at(3),
                                MessageStatus::delivered, documentId, u"itinerary.pdf"_s));

    auto* fruit = new Conversation(sealer, QUuid::createUuid(), u"Äpfel und Birnen"_s, at(10));
    fruit->setRollingSummary(QString());  // present and empty
    context.insert(fruit);
    addTo(fruit, new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Welche Sorte?"_s, at(11),
                                 MessageStatus::delivered));
    ChatMessage* failed = addTo(fruit, new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, QString(),
                                                       at(12), MessageStatus::failed));
    failed->setErrorMessage(u"The request timed out."_s);
    // Dated one minute before its conversation was created, at minute 9 against 10.
    addTo(fruit, new ChatMessage(sealer, QUuid::createUuid(), MessageRole::system, u"Be brief."_s, at(9),
                                 MessageStatus::delivered));

    auto* fresh = new Conversation(sealer, QUuid::createUuid(), Conversation::newConversationTitle(), at(20));
    context.insert(fresh);
    addTo(fresh, new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"hello"_s, at(21),
                                 MessageStatus::delivered));
    addTo(fresh, new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, u"Hi there"_s, at(22),
                                 MessageStatus::cancelled));

    // Inserted without addMessage, so it belongs to no conversation. The total is 4 + 3 + 2 + 1 =
    // 10 messages, the number that the move tests expect.
    context.insert(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"a message of no chat"_s, at(40),
                                   MessageStatus::delivered));
    context.insert(new ImportedDocument(sealer, documentId, u"itinerary.pdf"_s, u"pdf"_s, 48213, 5120, true, at(3)));
    context.save();
}

LockHolder::LockHolder(const QString& lockFile)
{
    QDir().mkpath(QFileInfo(lockFile).absolutePath());
    // Encoded before the fork, because the child must not allocate memory.
    const QByteArray path = QFile::encodeName(lockFile);
    // The child writes one byte to readyPipe once it has the lock. The parent never writes to
    // releasePipe; closing its end is the signal to stop.
    int readyPipe[2];
    int releasePipe[2];
    if (::pipe(readyPipe) != 0 || ::pipe(releasePipe) != 0)
        throw std::runtime_error("no pipe for the lock holder");
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("the lock holder could not be started");
    if (m_pid == 0) {
        // The child: only calls that are safe after fork in a threaded process.
        ::close(readyPipe[0]);
        ::close(releasePipe[1]);
        // The child opens the file itself, so the lock belongs to a descriptor that the parent has
        // no share in.
        const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
        if (descriptor < 0 || ::flock(descriptor, LOCK_EX) != 0)
            ::_exit(1);
        char byte = 1;
        if (::write(readyPipe[1], &byte, 1) != 1)
            ::_exit(1);
        // Blocks until the parent's write end is closed, when read returns 0. This works only
        // because the child closed its own copy of that end above.
        while (::read(releasePipe[0], &byte, 1) > 0) {
        }
        ::_exit(0);  // the lock goes with the process
    }
    ::close(readyPipe[1]);
    ::close(releasePipe[0]);
    m_release = releasePipe[1];
    char byte = 0;
    // A child that fails exits without writing. The parent has closed its own write end, so read
    // then returns 0 here and does not block.
    const ssize_t got = ::read(readyPipe[0], &byte, 1);
    ::close(readyPipe[0]);
    if (got != 1) {
        // The destructor does not run for an object whose constructor throws, so the child is
        // ended and reaped here.
        release();
        throw std::runtime_error("the lock holder did not take the lock");
    }
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release()
{
    // Negative once released, which makes a second call, such as the one from the destructor, do
    // nothing.
    if (m_release < 0)
        return;
    ::close(m_release);
    m_release = -1;
    // Waiting for the child to end means that the lock is already free when release returns.
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

bool SleepCountingClock::sleepFor(Duration duration, std::stop_token token)
{
    // Counted before the sleep, and the callback runs after it, so onSleep sees the new count and
    // the clock already moved forward.
    ++sleeps;
    slept += duration;
    sleepLengths.insert(duration.count());
    const bool result = m_manual.sleepFor(duration, token);
    if (onSleep)
        onSleep(sleeps);
    return result;
}

}  // namespace TestSupport
