#include "localai/LocalModelService.h"

void LocalModelService::verifyModelFingerprints(std::stop_token) {}
