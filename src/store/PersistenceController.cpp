#include "store/PersistenceController.h"

#include "app/ModelContext.h"
#include "app/PersistenceError.h"
#include "store/ChatStoreLocation.h"
#include "store/SqliteRecordStore.h"
#include "store/StoreFailure.h"

#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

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
        // to move must still be able to create its store. A folder that cannot be made shows when
        // the store does not open, with the system's reason.
        const QString folder = QFileInfo(m_storeFile).absolutePath();
        if (const int error = OwnerOnlyFolder::make(folder); error != 0) {
            Log::persistence().error(u"The store's folder could not be made: %1", SystemError::text(error));
            throw PersistenceError::storeUnavailable(StoreFailure::causeOfErrno(error), folder,
                                                     SystemError::text(error));
        }
    }

    try {
        SqliteDatabase db = inMemory ? SqliteDatabase::openInMemory() : SqliteDatabase::open(m_storeFile);
        if (!inMemory) {
            db.execute("PRAGMA journal_mode = WAL");
            db.execute("PRAGMA synchronous = NORMAL");
        }
        m_context = std::make_unique<ModelContext>(sealer, std::make_unique<SqliteRecordStore>(std::move(db)));
    } catch (const std::exception& error) {
        const QString systemText = StoreFailure::systemTextOf(error);
        Log::persistence().error(u"Failed to open model container: %1%2", QString::fromUtf8(error.what()),
                                 systemText.isEmpty() ? QString() : u" ("_s + systemText + u')');
        // The files stay as they are; the error names their folder and what to do about the cause.
        throw StoreFailure::storeUnavailable(error, inMemory ? QString() : QFileInfo(m_storeFile).absolutePath());
    }

    if (!inMemory)
        ChatStoreLocation::secureStoreFiles(m_storeFile);
    Log::persistence().info(u"Model container opened (inMemory: %1)", m_inMemory);
}

PersistenceController::~PersistenceController() = default;
