#pragma once

#include "app/SettingsStore.h"
#include "app/TextSealer.h"
#include "chat/ChatViewModel.h"
#include "companion/CompanionViewModel.h"
#include "documents/DocumentImporting.h"
#include "network/AppNetwork.h"
#include "network/ProofLedger.h"
#include "providers/AIRequestRouter.h"
#include "store/ConversationRepository.h"
#include "store/InMemoryKeychainService.h"
#include "store/PersistenceController.h"
#include "system/NotificationService.h"
#include "voice/AudioPermissionService.h"
#include "voice/SpeechRecognitionService.h"
#include "voice/TextToSpeechService.h"

#include <QtCore/QString>

#include <memory>

namespace Bench {

// A session of `feature` on a ledger that lives for the whole program.
std::shared_ptr<EgressSession> session(EgressFeature feature);

// Imports nothing: every document is refused as a type it cannot read.
class SilentImporter final : public DocumentImporting {
public:
    ExtractedDocument importDocument(const QString& path, qint64 characterBudget, std::stop_token stop) const override;
};

// The chat controller with everything it needs: a store sealed by `sealer` (in memory, or on disk
// in `storeFolder` when one is given), and a router that sends every turn to the model server at
// `baseURL` with the private cloud off and spoken replies off. Notifications go to a stand-in. The
// controller runs on `clock` (its turns' start, the reply's write throttle and their timers).
struct ChatUnderTest {
    ChatUnderTest(const TextSealer& sealer, const QString& baseURL, const QString& storeFolder = {},
                  Clock& clock = Clock::system());
    ~ChatUnderTest();

    SettingsStore settings;
    InMemoryKeychainService keychain;
    ProofLedger proofs;
    AIRequestRouter router;
    PersistenceController persistence;
    ConversationRepository repository;
    AudioPermissionService permissions;
    SpeechRecognitionService speech;
    TextToSpeechService tts;
    SilentImporter importer;
    NotificationService notifications;
    CompanionViewModel companion;
    std::unique_ptr<ChatViewModel> chat;
};

// Sends `draft` and runs the event loop until the turn has ended and wound down (two minutes at
// most); true when the reply was delivered.
bool runTurn(ChatViewModel& chat, const QString& draft);

}  // namespace Bench
