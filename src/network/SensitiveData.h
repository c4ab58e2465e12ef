#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>
#include <set>

// A kind of the user's personal data that a request can carry. The raw text is the case name.
enum class SensitiveData {
    screenText,  // text read from the screen
    memory,      // memory notes
    image,       // attached images
};

// The kinds a request carries; empty when it carries none of the user's personal data. Equal sets
// are equal whatever the order they were built in.
using SensitiveDataSet = std::set<SensitiveData>;

// Every case, in this order.
inline constexpr std::array<SensitiveData, 3> allSensitiveData{SensitiveData::screenText, SensitiveData::memory,
                                                                SensitiveData::image};

QString toRaw(SensitiveData kind);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<SensitiveData> sensitiveDataFromRaw(const QString& raw);

// The words the ledgers show ("screen text", "memory notes", "attached images").
QString label(SensitiveData kind);

// The set as the network ledger shows it: the labels sorted in ascending order and joined with
// ", "; "none" for an empty set.
QString carryingLabel(const SensitiveDataSet& carrying);
