// Opening sealed texts from the private cloud, and the secp256k1 key checks behind it: any text
// either opens or fails with openFailed (a forged text never authenticates), and any bytes offered
// as a public key are accepted or refused without the library stopping the process.

#include "FuzzSupport.h"

#include "privatecloud/Secp256k1.h"
#include "privatecloud/VeniceE2EESession.h"

namespace {

// The curve's generator point, a valid model key.
const QByteArray generatorPoint = QByteArray::fromHex(
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");

const VeniceE2EESession& session()
{
    static const VeniceE2EESession made = [] {
        VeniceAttestationVerifier::Verified enclave;
        enclave.modelPublicKey = generatorPoint;
        return VeniceE2EESession(enclave);
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    (void)session();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const bool asText = input.takeBool();
    const QByteArray bytes = input.rest();

    // As text the input is read as it comes; otherwise its bytes are sealed-text bytes, so the
    // key agreement and the cipher see every shape of key, nonce and tag.
    const QString text = asText ? QString::fromLatin1(bytes) : QString::fromLatin1(bytes.toHex());
    try {
        session().open(text);
        FUZZ_CHECK(false && "a text no sealer made opened");
    } catch (const VeniceE2EESession::Failure& failure) {
        FUZZ_CHECK(failure.kind() == VeniceE2EESession::Failure::Kind::openFailed);
    }

    const bool valid = Secp256k1::validatePublicKey(bytes);
    FUZZ_CHECK(!valid || (bytes.size() == 65 && bytes.front() == '\x04'));
    const std::optional<QByteArray> address = signingAddress(bytes);
    FUZZ_CHECK(address.has_value() == (bytes.size() == 65 && bytes.front() == '\x04'));
    FUZZ_CHECK(!address || address->size() == 20);
    try {
        const QByteArray secret = Secp256k1::sharedSecret(session().sessionKey().privateKey(), bytes);
        FUZZ_CHECK(secret.size() == 32);
    } catch (const Secp256k1::Failure& failure) {
        FUZZ_CHECK(!valid && failure.kind() == Secp256k1::Failure::Kind::invalidPublicKey);
    }
    return 0;
}
