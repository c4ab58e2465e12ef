#include "localai/LocalModelService.h"

void LocalModelService::installVisionSidecar() {}

bool LocalModelService::pullVisionSidecar(const QString&, std::stop_token) { return false; }
