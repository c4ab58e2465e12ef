#pragma once

// Shared pieces of the fuzz targets: the process set-up, a check that stops the run with a message,
// and the cutting of an input into the pieces a streaming reader is fed.

#include "support/Constants.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Fuzz {

// A core application (several readers ask for the application's folders), the test host's
// in-memory keychain store, and no log output: the fuzzer's own output stays readable.
inline void setUpProcess()
{
    static int argc = 1;
    static char name[] = "lumaret-fuzz";
    static char* argv[] = {name, nullptr};
    Constants::setRunningUnitTests(true);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

// One input split into a few control bytes in front and the payload after them.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_bytes(reinterpret_cast<const char*>(data), qsizetype(size))
    {
    }

    // The next control byte; 0 once the input is used up.
    std::uint8_t takeByte()
    {
        if (m_position >= m_bytes.size())
            return 0;
        return std::uint8_t(m_bytes.at(m_position++));
    }
    bool takeBool() { return takeByte() & 1; }

    // The next `length` bytes (fewer at the end).
    QByteArray takeBytes(qsizetype length)
    {
        const QByteArray piece = m_bytes.mid(m_position, length);
        m_position += piece.size();
        return piece;
    }

    // Bytes up to the next NUL (dropped) or the end: a field of a multi-part input.
    QByteArray takeField()
    {
        const qsizetype end = m_bytes.indexOf('\0', m_position);
        const QByteArray field = m_bytes.mid(m_position, end < 0 ? -1 : end - m_position);
        m_position = end < 0 ? m_bytes.size() : end + 1;
        return field;
    }

    // The piece lengths of a cut: a count byte (up to 31 cuts) and one length byte per cut.
    QList<qsizetype> takeCuts()
    {
        QList<qsizetype> lengths;
        const int count = takeByte() & 0x1f;
        for (int i = 0; i < count; ++i)
            lengths.append(takeByte());
        return lengths;
    }

    QByteArray rest() const { return m_bytes.mid(m_position); }

private:
    QByteArray m_bytes;
    qsizetype m_position = 0;
};

// `whole` cut into pieces of the given lengths (empty pieces included), the rest as the last piece.
template <typename Text>
QList<Text> cut(const Text& whole, const QList<qsizetype>& lengths)
{
    QList<Text> pieces;
    qsizetype position = 0;
    for (const qsizetype length : lengths) {
        const qsizetype taken = std::min(length, whole.size() - position);
        pieces.append(whole.mid(position, taken));
        position += taken;
    }
    pieces.append(whole.mid(position));
    return pieces;
}

}  // namespace Fuzz

#define FUZZ_CHECK(condition)                                 \
    do {                                                      \
        if (!(condition))                                     \
            ::Fuzz::fail(#condition, __FILE__, __LINE__);     \
    } while (false)
