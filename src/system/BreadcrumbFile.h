#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

// What the breadcrumb logs share: the append with its size limit, and a serial background queue.
namespace BreadcrumbFile {

// The log named `fileName` in the folder named by the bundle identifier under `dataFolder` (the
// XDG data folder when empty); empty when no data folder is known.
QString logPath(const QString& dataFolder, const QString& fileName);

// Appends `line` (already finished, line feed included) to the file at `path` as UTF-8. Creates
// the folder on the way, and the file with mode 0600 (a file found with a wider mode is narrowed);
// a file that has grown past `maximumBytes` is deleted first, so it starts afresh with this line.
// Every failure is ignored: a line that cannot be written is lost.
void appendLine(const QString& path, const QString& line, qint64 maximumBytes);

// One background thread that runs its jobs one at a time, in the order they were submitted. It
// lives for the process.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `job`; returns at once.
    void submit(std::function<void()> job);
    // Waits until every job submitted so far has run.
    void waitForDone();

private:
    struct Private;
    std::unique_ptr<Private> m_private;
};

}  // namespace BreadcrumbFile
