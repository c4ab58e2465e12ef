// Showing a file in the file manager through its service on a private bus that the test program
// starts and stops itself, with a fake file manager that answers or refuses, and with none at all.

#include "PrivateSessionBus.h"

#include "platform/filemanager/FileManagerReveal.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using Outcome = FileManagerReveal::Outcome;
using TestSupport::PrivateSessionBus;

namespace {

const QString fileManagerService = u"org.freedesktop.FileManager1"_s;
const QString fileManagerPath = u"/org/freedesktop/FileManager1"_s;

QString uniqueConnectionName()
{
    static std::atomic<int> counter{0};
    return u"lumaret-file-manager-test-"_s + QString::number(++counter);
}

// A file manager on the private bus: it records each ShowItems call and answers it, or refuses it
// with `refusal` (an error name). Lives on the main thread.
class FakeFileManager final : public QDBusVirtualObject {
public:
    FakeFileManager(const QString& address, std::optional<QString> refusal)
        : m_name(uniqueConnectionName()), m_connection(QDBusConnection::connectToBus(address, m_name)),
          m_refusal(std::move(refusal))
    {
        if (!m_connection.isConnected() || !m_connection.registerService(fileManagerService)
            || !m_connection.registerVirtualObject(fileManagerPath, this))
            m_failure = u"the fake file manager could not take its place on the bus"_s;
    }
    ~FakeFileManager() override
    {
        if (m_connection.isConnected())
            m_connection.unregisterObject(fileManagerPath);
        // As for every fake server on a bus of Qt's: the connection's object is deleted on Qt's bus
        // thread, and must not reach back into this one as it goes.
        QObject::disconnect(this, &QObject::destroyed, nullptr, nullptr);
        QDBusConnection::disconnectFromBus(m_name);
    }

    const QString& failure() const { return m_failure; }
    // The arguments of each ShowItems call: the items' addresses and the startup id.
    const QList<QVariantList>& calls() const { return m_calls; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != fileManagerService || message.member() != u"ShowItems"_s)
            return false;
        m_calls.append(message.arguments());
        connection.send(m_refusal ? message.createErrorReply(*m_refusal, u"The item could not be shown"_s)
                                  : message.createReply());
        return true;
    }

private:
    QString m_name;
    QDBusConnection m_connection;
    std::optional<QString> m_refusal;
    QString m_failure;
    QList<QVariantList> m_calls;
};

class FileManagerRevealTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_bus = new PrivateSessionBus(); }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }
    void SetUp() override
    {
        if (!s_bus->unavailableReason().isEmpty())
            GTEST_SKIP() << "no private D-Bus daemon for the fake file manager: "
                         << s_bus->unavailableReason().toStdString();
    }

    static PrivateSessionBus* s_bus;
};
PrivateSessionBus* FileManagerRevealTest::s_bus = nullptr;

// Writes an executable script at `path` that notes the folder it was asked to open in `noted` and
// exits with `exitCode`, as the desktop's opener does.
QString writeOpener(const QString& path, const QString& noted, int exitCode)
{
    QFile file(path);
    const QByteArray script = "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(noted) + "'\nexit "
                              + QByteArray::number(exitCode) + "\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        throw std::runtime_error("the test could not write its opener");
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Success is the answer: the file manager's, shown when it answers and a failure when it refuses;
// with no file manager on the bus (or no bus at all), the opener's exit, which opens the folder in
// its place. An opener that fails, or none, is a failure.
TEST_F(FileManagerRevealTest, TheOutcomeIsTheFileManagersAnswerOrTheFolderOpenedWithoutOne)
{
    const TestSupport::TemporaryFolder folder;
    // A comma and a space in the folder's name: the address reaches the file manager whole.
    const QString file = folder.write(u"My notes, old/memory.md"_s, "sealed");
    const QString fileFolder = QDir(folder.path()).filePath(u"My notes, old"_s);
    const QString noted = folder.filePath(u"opened"_s);
    const QString opens = writeOpener(folder.filePath(u"opens"_s), noted, 0);
    const QString fails = writeOpener(folder.filePath(u"fails"_s), noted, 3);
    const QString missing = folder.filePath(u"no-such-opener"_s);

    enum class FileManager { answers, refuses, none, noBus };
    const struct {
        const char* name;
        FileManager fileManager;
        QString opener;
        Outcome outcome;
        bool folderAsked;
    } cases[] = {
        {"the file manager shows it", FileManager::answers, opens, Outcome::shown, false},
        {"the file manager refuses", FileManager::refuses, opens, Outcome::failed, false},
        {"no file manager: the folder is opened", FileManager::none, opens, Outcome::folderOpened, true},
        {"no file manager, and the opener fails", FileManager::none, fails, Outcome::failed, true},
        {"no file manager, and no opener", FileManager::none, missing, Outcome::failed, false},
        {"no session bus: the folder is opened", FileManager::noBus, opens, Outcome::folderOpened, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(noted);
        std::optional<FakeFileManager> fileManager;
        if (c.fileManager == FileManager::answers || c.fileManager == FileManager::refuses) {
            fileManager.emplace(s_bus->address(), c.fileManager == FileManager::refuses
                                                      ? std::optional(u"org.freedesktop.DBus.Error.Failed"_s)
                                                      : std::nullopt);
            ASSERT_TRUE(fileManager->failure().isEmpty());
        }
        const QString connectionName = uniqueConnectionName();
        const QString address = c.fileManager == FileManager::noBus
                                    ? u"unix:path="_s + folder.filePath(u"no-bus-here"_s)
                                    : s_bus->address();
        {
            FileManagerReveal reveal(QDBusConnection::connectToBus(address, connectionName), c.opener);
            std::optional<Outcome> outcome;
            reveal.reveal(file, [&](Outcome o) { outcome = o; });
            EXPECT_FALSE(outcome) << "told before the answer came";
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return outcome.has_value(); }));
            EXPECT_EQ(*outcome, c.outcome);
            EXPECT_EQ(QFile::exists(noted), c.folderAsked);
            if (c.folderAsked) {
                QFile asked(noted);
                ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
                EXPECT_EQ(QString::fromUtf8(asked.readAll()), fileFolder);
            }
            if (fileManager) {
                ASSERT_EQ(fileManager->calls().size(), 1);
                EXPECT_EQ(fileManager->calls().front().value(0).toStringList(),
                          QStringList{QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded())});
                EXPECT_EQ(fileManager->calls().front().value(1).toString(), QString());
            }
        }
        QDBusConnection::disconnectFromBus(connectionName);
    }
}

}  // namespace
