#include "localai/LocalModelService.h"

#include <stdexcept>

void LocalModelService::pullModel(const QString&, std::stop_token) { throw std::logic_error("model pull not built"); }
