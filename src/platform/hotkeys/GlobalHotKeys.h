#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <optional>

// System-wide hot keys with press and release: the keys are taken from every other application while
// registered, and their presses reach the installed handler whatever window is in front, our own
// windows hidden or not. One instance per process; main thread only.
//
// A hot key is named by a virtual key code and a modifier mask in the classic desktop layout that the
// settings store (Space 49, C 8, V 9, F13 105; command 0x100, shift 0x200, option 0x800, control
// 0x1000); the backend translates them to its own keys. Each registration carries an identity, which
// comes back with its events.
class GlobalHotKeys {
public:
    // The modifier bits of a hot key's mask.
    static constexpr int commandModifier = 0x100;
    static constexpr int shiftModifier = 0x200;
    static constexpr int optionModifier = 0x800;
    static constexpr int controlModifier = 0x1000;

    // What identifies a registration in its events: the registering application's signature and
    // its own number for the key.
    struct Identity {
        std::uint32_t signature = 0;
        std::uint32_t identifier = 0;
        bool operator==(const Identity&) const = default;
    };

    enum class EventKind { pressed, released };

    // The outcome of an operation.
    enum class Status {
        ok,
        // Another client already holds the key combination.
        conflict,
        // The key code or a modifier has no counterpart on this keyboard.
        unsupportedKey,
        // No hot keys can be had in this session at all (no X server); see unavailableReason().
        unavailable,
        // The system refused for another reason.
        failed,
    };

    // A registration's handle; never 0 for a registration that succeeded.
    using Reference = std::uint64_t;

    struct Registration {
        Status status = Status::failed;
        Reference reference = 0;  // 0 unless status is ok
    };

    using Handler = std::function<void(Identity identity, EventKind kind)>;

    virtual ~GlobalHotKeys() = default;

    // Installs the one handler of every hot-key event, replacing an earlier one.
    virtual Status installHandler(Handler handler) = 0;
    // Removes the handler; later events reach nobody.
    virtual void removeHandler() = 0;
    // Takes the key combination for this process.
    virtual Registration registerHotKey(int keyCode, int modifiers, Identity identity) = 0;
    // Gives a registration back; unknown references are ignored.
    virtual void unregisterHotKey(Reference reference) = 0;
    // Why hot keys cannot work in this session, in a sentence for the user; nothing when they can.
    virtual std::optional<QString> unavailableReason() const = 0;
};

// The raw text of a status, for log lines.
QString toRaw(GlobalHotKeys::Status status);
