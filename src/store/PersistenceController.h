#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

class ModelContext;
class TextSealer;

// Opens the conversation store: the application's own store file, or a private store in memory
// (Ghost chats, the test host). Construction throws PersistenceError::storeUnavailable, with the
// cause and the store's folder, when the store does not open; nothing is retried, no other store
// is opened in its place, and the store's files are left as they are.
class PersistenceController {
public:
    // A step run before the on-disk store opens (the one-time move out of the shared default
    // store). Its outcome never stops the store from opening.
    using BeforeOpen = std::function<void(const QString& storeFile)>;

    // On disk at ChatStoreLocation::storeURL(applicationSupport), or in memory.
    PersistenceController(bool inMemory, const TextSealer& sealer, const QString& applicationSupport = QString(),
                          const BeforeOpen& beforeOpen = {});
    ~PersistenceController();
    PersistenceController(const PersistenceController&) = delete;
    PersistenceController& operator=(const PersistenceController&) = delete;

    bool isInMemory() const { return m_inMemory; }
    // The file the store lives in; empty in memory.
    const QString& storeFile() const { return m_storeFile; }
    // The main-thread context the repository works on.
    ModelContext& mainContext() { return *m_context; }

private:
    bool m_inMemory;
    QString m_storeFile;
    std::unique_ptr<ModelContext> m_context;
};
