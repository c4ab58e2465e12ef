#pragma once

#include "PEMCertificates.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <exception>

// The NVIDIA GPU evidence of a private-cloud server: per GPU a measurement report signed by the
// GPU's device key with that key's certificate chain, read from JSON and verified offline.
class NvidiaGPUEvidence {
public:
    struct GPU {
        QString architecture;
        QByteArray nonce;
        QByteArray report;
        QList<QByteArray> certificateChain;  // DER, leaf first; may be empty
        friend bool operator==(const GPU&, const GPU&) = default;
    };

    class Failure final : public std::exception {
    public:
        enum class Kind {
            nonceMismatch,     // gpuIndex(), -1 for the set's own nonce
            nonceNotInReport,  // gpuIndex()
            signatureInvalid,  // gpuIndex()
            certificateChain,  // gpuIndex(), reason()
            malformedPayload,
            noEvidence,
        };

        explicit Failure(Kind kind, int gpuIndex = 0, QString reason = {});

        Kind kind() const { return m_kind; }
        int gpuIndex() const { return m_gpuIndex; }
        const QString& reason() const { return m_reason; }
        const char* what() const noexcept override;

        friend bool operator==(const Failure& a, const Failure& b)
        {
            return a.m_kind == b.m_kind && a.m_gpuIndex == b.m_gpuIndex && a.m_reason == b.m_reason;
        }

    private:
        Kind m_kind;
        int m_gpuIndex = 0;
        QString m_reason;
        QByteArray m_what;
    };

    QString architecture;
    QByteArray nonce;
    QList<GPU> gpus;  // never empty in a parsed value

    // Reads the evidence JSON; throws Failure(malformedPayload or noEvidence).
    static NvidiaGPUEvidence parse(QStringView text);

    // Returns when every GPU answered `expectedNonce`, chains to the pinned NVIDIA root at `at`
    // and signed its report; throws the first Failure met. An empty pin (not configured) refuses.
    void verify(QByteArrayView expectedNonce, const QDateTime& at, const QString& nvidiaRootSha256 = builtInRoot()) const;

    // The pinned root from the build settings; empty when not configured.
    static QString builtInRoot();

    static QString describeChainError(const PEMCertificates::ChainError& error);

    friend bool operator==(const NvidiaGPUEvidence&, const NvidiaGPUEvidence&) = default;
};
