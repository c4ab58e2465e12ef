#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QHashFunctions>

#include <cstddef>
#include <functional>

// A failure of reading the screen. Carries no values, so it compares and hashes by case. The two
// permission cases need the user to act first; the others may succeed on a plain retry.
class ScreenGlanceError final : public UserPresentableError {
public:
    enum class Kind { permissionNeeded, needsRelaunch, captureFailed, noTextFound, hiddenByFullScreen };

    explicit ScreenGlanceError(Kind kind) : m_kind(kind) {}

    static ScreenGlanceError permissionNeeded() { return ScreenGlanceError(Kind::permissionNeeded); }
    static ScreenGlanceError needsRelaunch() { return ScreenGlanceError(Kind::needsRelaunch); }
    static ScreenGlanceError captureFailed() { return ScreenGlanceError(Kind::captureFailed); }
    static ScreenGlanceError noTextFound() { return ScreenGlanceError(Kind::noTextFound); }
    static ScreenGlanceError hiddenByFullScreen() { return ScreenGlanceError(Kind::hiddenByFullScreen); }

    Kind kind() const { return m_kind; }

    QString message() const override;
    std::optional<QString> suggestion() const override;
    bool isRetryable() const override;

    bool operator==(const ScreenGlanceError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

inline size_t qHash(const ScreenGlanceError& error, size_t seed = 0)
{
    return qHash(static_cast<int>(error.kind()), seed);
}

template <>
struct std::hash<ScreenGlanceError> {
    std::size_t operator()(const ScreenGlanceError& error) const noexcept
    {
        return std::hash<ScreenGlanceError::Kind>{}(error.kind());
    }
};
