// A launch of the application as far as its one-copy-per-data-folder decision, for the
// single-instance tests: claims the data folder of its environment (XDG_DATA_HOME), as a copy shown on
// the display of its environment (DISPLAY), as main() does
// and prints what it decided: "first", "handed over" or "refused: <the sentence the user reads>".
// A first copy then prints "reopen" for each later launch handed over to it, and ends when its
// standard input closes.
// Usage: instance_child

#include "store/ChatStoreLocation.h"
#include "support/Clock.h"
#include "ui/shell/SingleInstance.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>

#include <cstdio>

#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    SingleInstance instance(ChatStoreLocation::applicationSupportFolder(), SingleInstance::currentDisplay(),
                            Clock::system());
    switch (instance.claim()) {
    case SingleInstance::Claim::firstCopy:
        break;
    case SingleInstance::Claim::handedOver:
        say(QStringLiteral("handed over"));
        return 0;
    case SingleInstance::Claim::refused:
        say(QStringLiteral("refused: ") + instance.refusal());
        return 1;
    }
    QObject::connect(&instance, &SingleInstance::reopenRequested, [] { say(QStringLiteral("reopen")); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&application] {
        char bytes[64];
        if (::read(STDIN_FILENO, bytes, sizeof bytes) <= 0)
            application.quit();
    });
    say(QStringLiteral("first"));
    return QCoreApplication::exec();
}
