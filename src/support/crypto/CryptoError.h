#pragma once

#include <stdexcept>
#include <string>

// A failure of the cryptography library itself (not a failed authentication check).
class CryptoError : public std::runtime_error {
public:
    explicit CryptoError(const std::string& what) : std::runtime_error(what) {}
};
