/*
 * Caches the message as UTF-8 so the returned pointer stays valid after the call.
 */
#include "app/UserPresentableError.h"

const char* UserPresentableError::what() const noexcept
{
    try {
        if (m_what.isEmpty())
            m_what = message().toUtf8();
        return m_what.constData();
    } catch (...) {
        // An exception leaving a noexcept function would end the program, so a failure while
        // building the text yields this literal.
        return "error";
    }
}
