#include "providers/AIRequestRouter.h"

#include "agent/MemoryStore.h"
#include "agent/SystemPromptStore.h"
#include "agent/ToolRegistry.h"
#include "localai/LocalModelService.h"

AIRequestRouter::AIRequestRouter(SettingsStore& settings, KeychainServicing& keychain,
                                 std::unique_ptr<OpenAICompatibleProvider> provider,
                                 std::unique_ptr<OllamaNativeProvider> nativeOllama, QObject* parent)
    : QObject(parent),
      m_settings(&settings),
      m_keychain(&keychain),
      m_provider(std::move(provider)),
      m_nativeOllama(std::move(nativeOllama))
{
}

AIRequestRouter::~AIRequestRouter() = default;

void AIRequestRouter::setLocalModel(LocalModelService* localModel) { m_localModel = localModel; }
void AIRequestRouter::setSystemPrompts(SystemPromptStore* systemPrompts) { m_systemPrompts = systemPrompts; }
void AIRequestRouter::setTools(ToolRegistry* tools) { m_tools = tools; }
void AIRequestRouter::setMemory(MemoryStore* memory) { m_memory = memory; }

LocalModelService* AIRequestRouter::localModel() const { return m_localModel; }
SystemPromptStore* AIRequestRouter::systemPrompts() const { return m_systemPrompts; }
ToolRegistry* AIRequestRouter::tools() const { return m_tools; }
MemoryStore* AIRequestRouter::memory() const { return m_memory; }
