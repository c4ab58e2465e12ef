#pragma once

#include "providers/OllamaNativeProvider.h"
#include "providers/OpenAICompatibleProvider.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <map>
#include <memory>
#include <optional>

class KeychainServicing;
class LocalModelService;
class MemoryStore;
class SettingsStore;
class SystemPromptStore;
class ToolRegistry;

// Decides where each chat turn runs and prepares its request. Holds the local runtime, the
// instructions, the tools and the memory notes weakly and treats a missing one as absent.
class AIRequestRouter final : public QObject {
    Q_OBJECT

public:
    // Per model server, the installed model that image turns fall back to (none: there is none).
    using VisionFallbackCache = std::map<QString, std::optional<QString>>;

    AIRequestRouter(SettingsStore& settings, KeychainServicing& keychain,
                    std::unique_ptr<OpenAICompatibleProvider> provider,
                    std::unique_ptr<OllamaNativeProvider> nativeOllama, QObject* parent = nullptr);
    ~AIRequestRouter() override;

    LocalModelService* localModel() const;
    void setLocalModel(LocalModelService* localModel);
    SystemPromptStore* systemPrompts() const;
    void setSystemPrompts(SystemPromptStore* systemPrompts);
    ToolRegistry* tools() const;
    void setTools(ToolRegistry* tools);
    MemoryStore* memory() const;
    void setMemory(MemoryStore* memory);

    const VisionFallbackCache& visionFallbackCache() const { return m_visionFallbackCache; }
    void setVisionFallbackCache(VisionFallbackCache cache) { m_visionFallbackCache = std::move(cache); }

private:
    SettingsStore* m_settings;
    KeychainServicing* m_keychain;
    std::unique_ptr<OpenAICompatibleProvider> m_provider;
    std::unique_ptr<OllamaNativeProvider> m_nativeOllama;
    QPointer<LocalModelService> m_localModel;
    QPointer<SystemPromptStore> m_systemPrompts;
    QPointer<ToolRegistry> m_tools;
    QPointer<MemoryStore> m_memory;
    VisionFallbackCache m_visionFallbackCache;
};
