#include "providers/OpenAICompatibleProvider.h"

OpenAICompatibleProvider::OpenAICompatibleProvider() = default;
