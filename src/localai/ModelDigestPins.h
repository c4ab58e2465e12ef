#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

// The fingerprint (the runtime's "digest") of every local model, pinned the first time the model
// is seen. Stored as {"digests": {name: digest, ...}} in "model-pins.json".
struct ModelDigestPins {
    QMap<QString, QString> digests;

    // Reads the file's JSON; nothing when it is not an object with a "digests" object of texts.
    static std::optional<ModelDigestPins> fromJson(const QByteArray& bytes);
    // The pins file at `path`: empty pins when it does not exist; `unreadable` when it exists but
    // could not be read or decoded (it is then left as it is, never overwritten).
    struct Loaded;
    static Loaded load(const QString& path);
    // The compact JSON form.
    QByteArray toJson() const;

    friend bool operator==(const ModelDigestPins&, const ModelDigestPins&) = default;
};

struct ModelDigestPins::Loaded {
    ModelDigestPins pins;
    bool unreadable = false;
};

// The model name → digest map of a model-list answer ("/api/tags"): an entry's "model" (else its
// "name") with its non-empty "digest"; later entries replace earlier ones. Empty when the answer
// holds nothing usable. Never fails.
QMap<QString, QString> modelDigests(const QByteArray& answer);
