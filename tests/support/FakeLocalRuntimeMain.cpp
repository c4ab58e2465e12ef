// fake_ollama: the loopback fake runtime as a program, for tests that start the runtime as a child.
//
//   fake_ollama serve     listens where OLLAMA_HOST says ("127.0.0.1:<port>"; another host is
//                         refused with exit status 2) until SIGTERM or SIGINT, then exits with 0.
// FAKE_OLLAMA_MODELS ("name=digest,name=digest") lists the models it holds at start. It writes one
// line to its error stream once it listens, in the runtime's log format. Any other first argument
// exits with status 1; a port that cannot be bound with status 3.

#include "support/FakeLocalRuntime.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

std::vector<TestSupport::FakeLocalRuntime::Model> modelsFromEnvironment()
{
    std::vector<TestSupport::FakeLocalRuntime::Model> models;
    const char* text = std::getenv("FAKE_OLLAMA_MODELS");
    if (!text)
        return models;
    const std::string all(text);
    std::size_t begin = 0;
    while (begin <= all.size()) {
        std::size_t end = all.find(',', begin);
        if (end == std::string::npos)
            end = all.size();
        const std::string item = all.substr(begin, end - begin);
        if (!item.empty()) {
            const std::size_t equals = item.find('=');
            const std::string name = item.substr(0, equals);
            const std::string digest = equals == std::string::npos ? "sha256:" + name : item.substr(equals + 1);
            models.push_back({name, digest, {}});
        }
        begin = end + 1;
    }
    return models;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "serve") != 0) {
        std::fprintf(stderr, "usage: fake_ollama serve\n");
        return 1;
    }

    std::string address = "127.0.0.1:11434";
    if (const char* host = std::getenv("OLLAMA_HOST"); host && *host)
        address = host;
    if (address.rfind("http://", 0) == 0)
        address = address.substr(7);
    const std::size_t colon = address.rfind(':');
    const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    if (host != "127.0.0.1") {
        std::fprintf(stderr, "fake_ollama: refusing to listen on %s\n", address.c_str());
        return 2;
    }
    int port = 11434;
    if (colon != std::string::npos) {
        char* end = nullptr;
        const long value = std::strtol(address.c_str() + colon + 1, &end, 10);
        if (!end || *end != '\0' || value <= 0 || value > 65535) {
            std::fprintf(stderr, "fake_ollama: bad port in %s\n", address.c_str());
            return 2;
        }
        port = static_cast<int>(value);
    }

    // The server's threads inherit the blocked signals, so only sigwait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TestSupport::FakeLocalRuntime runtime;
    runtime.setModels(modelsFromEnvironment());
    try {
        runtime.start(port);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake_ollama: %s (port %d)\n", error.what(), port);
        return 3;
    }
    std::fprintf(stderr,
                 "time=2026-01-01T00:00:00.000Z level=WARN source=fake.go:1 msg=\"fake runtime\" "
                 "key=fake-public-key listening=127.0.0.1:%d\n",
                 port);
    std::fflush(stderr);

    int received = 0;
    sigwait(&signals, &received);
    runtime.stop();
    return 0;
}
