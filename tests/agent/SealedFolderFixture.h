#pragma once

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "support/Clock.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FakeKeychainBackend;

namespace TestSupport {

// The lines the application's "app" log category writes while it lives.
class AppLogLines {
public:
    struct Line {
        QtMsgType type;
        QString text;
    };
    AppLogLines();
    ~AppLogLines();
    AppLogLines(const AppLogLines&) = delete;
    AppLogLines& operator=(const AppLogLines&) = delete;

    std::vector<Line> lines;
    // The texts of the error lines, and of the information lines.
    QStringList errors() const;
    QStringList infos() const;
    void clear() { lines.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);
    QtMessageHandler m_previous;
};

// A data folder of its own, settings in memory, a manual clock and the vault over the test host's
// in-memory keychain store. Every test starts with no data key and the local data unlocked.
class SealedFolderFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    static FakeKeychainBackend& keychainStore();
    // The ways a sealed write is prevented: the local data locked, and no data key to be had. Each
    // is applied to a fresh, unlocked vault and undone by resetVault().
    struct SealingPrevention {
        const char* name;
        std::function<void()> apply;
    };
    static std::vector<SealingPrevention> sealingPreventions();
    // No data key, the local data unlocked, no keychain failures.
    static void resetVault();

    // Replaces the data key by another one, as when the key of an earlier install is gone.
    static void replaceDataKey();

    // The sealed file contents of `text` under the current data key.
    static QByteArray sealed(const QString& text);
    // Writes `bytes` to `name` in the folder.
    void writeFile(const QString& name, const QByteArray& bytes) const { folder.write(name, bytes); }
    QByteArray fileBytes(const QString& name) const { return folder.read(name); }
    bool fileExists(const QString& name) const;
    // Removes everything in the folder, for the next case of a table.
    void emptyFolder() const;
    // The plain text of the sealed file `name`; nothing when it is missing, not sealed or does not
    // open with the current data key.
    std::optional<QString> openedFile(const QString& name) const;
    // The POSIX permission bits of `name`.
    unsigned modeOf(const QString& name) const;

    TemporaryFolder folder;
    std::shared_ptr<InMemorySettingsRepository> defaults = std::make_shared<InMemorySettingsRepository>();
    SettingsStore settings{defaults};
    ManualClock clock;
    AppLogLines log;
};

}  // namespace TestSupport
