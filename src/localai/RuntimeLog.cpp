#include "localai/RuntimeLog.h"

#include "support/OwnerOnlyFolder.h"
#include "system/BreadcrumbFile.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// How much of a line still arriving is kept for the quote: far more than a quote shows.
constexpr qsizetype openLineLimit = 4096;

// Every runtime log is written on this one thread, so the chunks of a log reach its file in order
// and a new start's emptying comes after the last chunk of the runtime before.
BreadcrumbFile::SerialQueue& queue()
{
    static auto* logQueue = new BreadcrumbFile::SerialQueue;
    return *logQueue;
}

bool isBlank(const QByteArray& line) { return line.trimmed().isEmpty(); }

}  // namespace

// The open file and its size; used on the log's thread only.
struct RuntimeLog::File {
    QFile file;
    qint64 size = 0;
    qint64 maximumBytes = 0;

    void start(const QString& path)
    {
        OwnerOnlyFolder::make(QFileInfo(path).absolutePath());
        file.setFileName(path);
        constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // Unbuffered: each chunk is on disk once written, for whoever reads the log meanwhile.
        if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered, ownerOnly))
            return;
        // A file left by an earlier version or by hand keeps its mode when opened: narrow it.
        file.setPermissions(ownerOnly);
    }

    void write(QByteArray chunk)
    {
        if (!file.isOpen() || chunk.isEmpty())
            return;
        if (size + chunk.size() <= maximumBytes) {
            if (file.seek(size))
                size += std::max<qint64>(file.write(chunk), 0);
            return;
        }
        // Past the limit: the newest half of the limit is kept, from the start of a line.
        const qint64 keep = std::max<qint64>(maximumBytes / 2, 1);
        QByteArray kept;
        if (chunk.size() < keep) {
            const qint64 fromFile = std::min(keep - chunk.size(), size);
            if (fromFile > 0 && file.seek(size - fromFile))
                kept = file.read(fromFile);
            kept += chunk;
        } else {
            kept = chunk.right(keep);
        }
        if (const qsizetype lineFeed = kept.indexOf('\n'); lineFeed >= 0 && lineFeed + 1 < kept.size())
            kept.remove(0, lineFeed + 1);
        size = 0;
        if (!file.resize(0) || !file.seek(0))
            return;
        size = std::max<qint64>(file.write(kept), 0);
    }
};

RuntimeLog::RuntimeLog(QString path, qint64 maximumBytes) : m_path(std::move(path))
{
    if (m_path.isEmpty())
        return;
    m_file = std::make_shared<File>();
    m_file->maximumBytes = std::max<qint64>(maximumBytes, 1);
    queue().submit([file = m_file, path = m_path] { file->start(path); });
}

RuntimeLog::~RuntimeLog()
{
    // The file is closed on its thread, after the chunks still queued for it.
    if (m_file)
        queue().submit([file = std::move(m_file)] { file->file.close(); });
}

void RuntimeLog::forget()
{
    m_forgotten.store(true);
    // Closed on its thread, after the chunks already queued for it.
    if (m_file)
        queue().submit([file = std::exchange(m_file, {})] { file->file.close(); });
}

void RuntimeLog::append(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    if (m_file)
        queue().submit([file = m_file, chunk] { file->write(chunk); });

    const std::lock_guard lock(m_mutex);
    qsizetype begin = 0;
    for (;;) {
        // A carriage return ends a line too: progress lines are redrawn with one.
        qsizetype end = begin;
        while (end < chunk.size() && chunk.at(end) != '\n' && chunk.at(end) != '\r')
            ++end;
        const qsizetype room = openLineLimit - m_openLine.size();
        if (room > 0)
            m_openLine.append(chunk.constData() + begin, std::min(room, end - begin));
        if (end == chunk.size())
            break;
        if (!isBlank(m_openLine))
            m_lastLine = m_openLine;
        m_openLine.clear();
        begin = end + 1;
    }
}

QString RuntimeLog::lastLine() const
{
    QByteArray line;
    {
        const std::lock_guard lock(m_mutex);
        line = isBlank(m_openLine) ? m_lastLine : m_openLine;
    }
    return quotable(QString::fromUtf8(line));
}

QString RuntimeLog::quotable(const QString& text, qsizetype limit)
{
    // Colour and cursor sequences of a terminal (ESC '[' … final byte).
    static const QRegularExpression terminalSequence(u"\x1b\\[[0-?]*[ -/]*[@-~]"_s);
    const QString uncoloured = QString(text).remove(terminalSequence);
    QString kept;
    kept.reserve(uncoloured.size());
    for (const char32_t c : uncoloured.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
            kept.append(u' ');  // a tab or a line break parts words
            break;
        case QChar::Other_Format:     // direction overrides, invisible joiners
        case QChar::Other_Surrogate:  // half of a broken pair
            break;
        default:
            kept.append(QChar::fromUcs4(c));
        }
    }
    kept = kept.simplified();

    // Cut between characters as the user sees them, never inside one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, kept);
    qsizetype characters = 0;
    qsizetype cut = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++characters == limit - 1)
            cut = finder.position();
        if (characters > limit)
            return kept.left(cut).trimmed() + u'\u2026';
    }
    return kept;
}

void RuntimeLog::flush() { queue().waitForDone(); }
