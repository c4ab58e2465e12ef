// `shortcuts`: lists and runs the user's Shortcuts, the executable scripts in the Shortcuts folder.
//
//   shortcuts list                              one name per line
//   shortcuts run NAME [--input-path PATH]      runs the script; PATH becomes its standard input
//
// A run replaces this program with the script, so the script's output and exit status are the
// command's own.

#include "platform/shortcuts/ShortcutsFolder.h"

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: shortcuts list\n       shortcuts run NAME [--input-path PATH]\n", stderr);
    return 64;
}

int list(const ShortcutsFolder& folder)
{
    for (const ShortcutsFolder::Entry& entry : folder.entries())
        std::printf("%s\n", entry.name.toUtf8().constData());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int run(const ShortcutsFolder& folder, const QString& name, const QString& inputPath)
{
    const std::optional<ShortcutsFolder::Entry> entry = folder.find(name);
    if (!entry) {
        std::fprintf(stderr, "shortcuts: no shortcut named \"%s\"\n", name.toUtf8().constData());
        return 1;
    }
    if (!inputPath.isEmpty()) {
        const int input = ::open(QFile::encodeName(inputPath).constData(), O_RDONLY | O_CLOEXEC);
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0) {
            std::fprintf(stderr, "shortcuts: cannot read the input file: %s\n", std::strerror(errno));
            return 1;
        }
        ::close(input);
    }
    QByteArray script = QFile::encodeName(entry->scriptPath);
    char* argv[] = {script.data(), nullptr};
    ::execv(script.constData(), argv);
    std::fprintf(stderr, "shortcuts: cannot start \"%s\": %s\n", name.toUtf8().constData(), std::strerror(errno));
    return 126;
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    const ShortcutsFolder folder(ShortcutsFolder::defaultPath());

    if (arguments == QStringList{QStringLiteral("list")})
        return list(folder);
    if (arguments.size() == 2 && arguments.at(0) == QStringLiteral("run"))
        return run(folder, arguments.at(1), QString());
    if (arguments.size() == 4 && arguments.at(0) == QStringLiteral("run") &&
        arguments.at(2) == QStringLiteral("--input-path") && !arguments.at(3).isEmpty())
        return run(folder, arguments.at(1), arguments.at(3));
    return usage();
}
