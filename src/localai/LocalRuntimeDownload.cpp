#include "localai/LocalModelService.h"

#include "app/ProviderError.h"

QString LocalModelService::ensureRuntime(std::stop_token)
{
    throw ProviderError::localSetupFailed(QStringLiteral("not built"));
}

std::optional<QString> LocalModelService::sha256OfFile(const QString&, std::stop_token) { return std::nullopt; }
