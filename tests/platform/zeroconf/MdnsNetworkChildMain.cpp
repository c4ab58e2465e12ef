// A program that makes a private multicast-DNS network (namespace, bus, Avahi daemon) and holds it
// until its standard input closes, for the tests that end it the ways ctest ends a test program.
// Prints "ready <namespace> <folder of its files>" once everything runs, or "failed: <why>".

#include "PrivateMdnsNetwork.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int code = 0;
    {
        PrivateMdnsNetwork network;
        QString problem = network.startNamespace();
        if (problem.isEmpty())
            problem = network.startBus();
        if (problem.isEmpty())
            problem = network.startDaemon();
        if (!problem.isEmpty()) {
            std::printf("failed: %s\n", problem.toLocal8Bit().constData());
            code = 1;
        } else {
            std::printf("ready %s %s\n", network.namespaceName().toLocal8Bit().constData(),
                        PrivateMdnsNetwork::filesFolder().toLocal8Bit().constData());
        }
        std::fflush(stdout);
        char byte = 0;
        while (code == 0 && ::read(STDIN_FILENO, &byte, 1) > 0) {
        }
    }
    return code;
}
