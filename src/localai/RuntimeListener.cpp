#include "localai/RuntimeListener.h"

namespace RuntimeListener {

std::optional<uint> ownerInTable(const QByteArray&, quint16) { return std::nullopt; }

std::optional<uint> owner(quint16) { return std::nullopt; }

}  // namespace RuntimeListener
