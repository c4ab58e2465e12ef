#pragma once

#include <QtCore/QString>

#include <optional>

// A selectable companion animation: `id` is the file's name without its extension, lowercased;
// `displayName` is "Ghost" for the companion, otherwise the id; `url` is the animation file.
struct CompanionCharacter {
    QString id;
    QString displayName;
    std::optional<QString> url;

    friend bool operator==(const CompanionCharacter&, const CompanionCharacter&) = default;
};
