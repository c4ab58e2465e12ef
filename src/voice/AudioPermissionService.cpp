#include "voice/AudioPermissionService.h"

AudioPermissionService::AudioPermissionService(QObject* parent) : QObject(parent) {}

void AudioPermissionService::refresh() {}
