#pragma once

#include "PEMCertificates.h"
#include "TDXQuote.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <exception>

// The offline checks of a TDX quote: not a debug trust domain, the attestation key signed it,
// the PCK chain ends at the pinned Intel root, the PCK key signed the quoting enclave's report,
// that report binds the attestation key, and the enclave is Intel's TDX quoting enclave.
namespace TDXQuoteVerifier {

// The expected values; `builtIn()` reads them from the build settings (empty: not configured,
// and then no quote verifies).
struct Expectations {
    QString intelRootSha256;        // 64 hex characters
    QString quotingEnclaveMRSigner;  // 64 hex characters
    std::uint16_t quotingEnclaveProductID = 2;

    static Expectations builtIn();
};

class Failure final : public std::exception {
public:
    enum class Kind {
        quotingEnclaveNotIntel,  // text()
        certificateChain,        // text()
        quoteSignatureInvalid,
        quotingEnclaveSignatureInvalid,
        attestationKeyNotBoundToQuotingEnclave,
        debugEnclave,
    };

    explicit Failure(Kind kind, QString text = {});

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    const char* what() const noexcept override;

    friend bool operator==(const Failure& a, const Failure& b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    Kind m_kind;
    QString m_text;
    QByteArray m_what;
};

// Returns when every check passes at `at`; throws the first Failure met.
void verify(const TDXQuote& quote, const QDateTime& at, const Expectations& expected = Expectations::builtIn());

// Throws Failure(quotingEnclaveNotIntel) when the 384-byte report is not Intel's TDX quoting enclave.
void checkQuotingEnclave(QByteArrayView qeReport, const Expectations& expected = Expectations::builtIn());

// The text for a chain failure.
QString describeChainError(const PEMCertificates::ChainError& error);

}  // namespace TDXQuoteVerifier
