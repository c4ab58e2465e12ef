#include "store/PersistenceController.h"

#include "app/ModelContext.h"
#include "app/PersistenceError.h"
#include "store/ChatStoreLocation.h"
#include "store/SqliteRecordStore.h"
#include "store/StoreFailure.h"

#include "support/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

PersistenceController::PersistenceController(bool inMemory, const TextSealer& sealer,
                                             const QString& applicationSupport, const BeforeOpen& beforeOpen)
    : m_inMemory(inMemory)
{
    if (!inMemory) {
        m_storeFile = ChatStoreLocation::storeURL(applicationSupport.isEmpty()
                                                      ? ChatStoreLocation::applicationSupportFolder()
                                                      : applicationSupport);
        if (beforeOpen)
            beforeOpen(m_storeFile);
        // Normally the store move's lock has made the folder already; a first launch with nothing
        // to move must still be able to create its store.
        QDir().mkpath(QFileInfo(m_storeFile).absolutePath());
    }

    try {
        SqliteDatabase db = inMemory ? SqliteDatabase::openInMemory() : SqliteDatabase::open(m_storeFile);
        if (!inMemory) {
            db.execute("PRAGMA journal_mode = WAL");
            db.execute("PRAGMA synchronous = NORMAL");
        }
        m_context = std::make_unique<ModelContext>(sealer, std::make_unique<SqliteRecordStore>(std::move(db)));
    } catch (const std::exception& error) {
        Log::persistence().error(u"Failed to open model container: %1", QString::fromUtf8(error.what()));
        // The files stay as they are; the error names their folder and what to do about the cause.
        throw PersistenceError::storeUnavailable(StoreFailure::causeOf(error),
                                                 inMemory ? QString() : QFileInfo(m_storeFile).absolutePath());
    }

    if (!inMemory)
        ChatStoreLocation::secureStoreFiles(m_storeFile);
    Log::persistence().info(u"Model container opened (inMemory: %1)", m_inMemory);
}

PersistenceController::~PersistenceController() = default;
