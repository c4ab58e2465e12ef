#include "support/SystemError.h"

#include <cstring>

namespace SystemError {

QString text(int errorNumber)
{
    char buffer[256] = {};
    // The GNU form: returns the text, in `buffer` or in the library's own storage.
    const char* described = ::strerror_r(errorNumber, buffer, sizeof buffer);
    return QString::fromLocal8Bit(described ? described : buffer);
}

}  // namespace SystemError
