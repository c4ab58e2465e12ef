// AES-256-GCM sealing through the project's wrapper against the same work done with raw EVP calls,
// so the wrapper's overhead (allocation, nonce, cipher lookup) shows in one run.

#include "support/crypto/AesGcm.h"
#include "support/crypto/Crypto.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace {

void sealWithWrapper(benchmark::State& state)
{
    const SymmetricKey key = SymmetricKey::generate();
    const QByteArray plaintext(state.range(0), 'x');
    for (auto _ : state) {
        QByteArray box = AesGcm::seal(key, plaintext);
        benchmark::DoNotOptimize(box.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same sealing with a context per call, a random nonce and a fresh output buffer, as the wrapper
// must do, but with no wrapper in between.
void sealWithRawEvp(benchmark::State& state)
{
    unsigned char key[32];
    RAND_bytes(key, sizeof key);
    const std::vector<unsigned char> plaintext(std::size_t(state.range(0)), 'x');
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    for (auto _ : state) {
        // Left uninitialised, as the wrapper's output buffer is.
        const std::size_t boxSize = 12 + plaintext.size() + 16;
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[boxSize]);
        unsigned char* box = buffer.get();
        RAND_bytes(box, 12);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_EncryptInit_ex2(context, cipher, key, box, nullptr);
        EVP_EncryptUpdate(context, box + 12, &length, plaintext.data(), int(plaintext.size()));
        EVP_EncryptFinal_ex(context, box + 12 + plaintext.size(), &length);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, box + 12 + plaintext.size());
        EVP_CIPHER_CTX_free(context);
        benchmark::DoNotOptimize(box);
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openWithWrapper(benchmark::State& state)
{
    const SymmetricKey key = SymmetricKey::generate();
    const QByteArray box = AesGcm::seal(key, QByteArray(state.range(0), 'x'));
    for (auto _ : state) {
        auto plaintext = AesGcm::open(key, box);
        benchmark::DoNotOptimize(plaintext);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(sealWithWrapper)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(sealWithRawEvp)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(openWithWrapper)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
