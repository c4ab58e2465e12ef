#include "localai/LocalModelService.h"

#include <QtCore/QFile>

void LocalModelService::startUp()
{
    ModelDigestPins::Loaded loaded = ModelDigestPins::load(modelPinsFilePath());
    m_modelPins = std::move(loaded.pins);
    m_pinsFileUnreadable.store(loaded.unreadable);
}

void LocalModelService::refreshPhase(std::stop_token) {}

std::optional<QString> LocalModelService::pickInstalledModel(std::stop_token) { return std::nullopt; }

void LocalModelService::refreshVisionSidecarOffer(std::stop_token) {}

void LocalModelService::restartIfConfigured(std::function<void()> done)
{
    if (done)
        done();
}

void LocalModelService::restartIfConfiguredNow(std::stop_token) {}

void LocalModelService::startSetup() {}

void LocalModelService::cancelSetup() {}

void LocalModelService::runSetup(std::stop_token) {}

void LocalModelService::runSimulatedSetup(std::stop_token) {}

bool LocalModelService::isRecommendedModelInstalled(std::stop_token) { return false; }
