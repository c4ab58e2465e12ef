/*
 * Refuses each turn by throwing from send itself, before any stream exists, so a caller must catch
 * around the call; the messages, configuration and tools are not read.
 */
#include "providers/PrivateCloudProvider.h"

#include "app/ProviderError.h"
#include "support/Constants.h"

using namespace Qt::StringLiterals;

QString PrivateCloudProvider::notVerifiedText()
{
    return QString::fromUtf16(Constants::displayName)
        + u" could not verify the private cloud's hardware proof, so this reply is from the model on your Mac."_s;
}

AIEventStream PrivateCloudProvider::send(const QList<AIMessage>&, const AIConfiguration&, const QList<AITool>&,
                                         std::stop_token)
{
    throw ProviderError::enclaveUnverified(notVerifiedText());
}
