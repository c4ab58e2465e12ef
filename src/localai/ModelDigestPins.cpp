#include "localai/ModelDigestPins.h"

std::optional<ModelDigestPins> ModelDigestPins::fromJson(const QByteArray&) { return std::nullopt; }

QByteArray ModelDigestPins::toJson() const { return {}; }

QMap<QString, QString> modelDigests(const QByteArray&) { return {}; }

ModelDigestPins::Loaded ModelDigestPins::load(const QString&) { return {}; }
