#include "platform/keychain/KeychainBackend.h"

namespace {

// Per thread: a store may be used from several threads at once, and each caller reads the words of
// its own call.
thread_local QString t_failureReason;

}  // namespace

QString KeychainBackend::failureReason() { return t_failureReason; }

void KeychainBackend::clearFailureReason() { t_failureReason.clear(); }

void KeychainBackend::setFailureReason(const QString& reason) { t_failureReason = reason; }
