/*
 * Turns a place into its stored text and back. id() joins the kind's id, the host if the kind has
 * one, and the model with "|"; parse() splits such a text and finds the kind by comparing the
 * first part with what kindId() gives. Both ask hasHost() about the layout, so writing and reading
 * agree.
 */
#include "app/ProofLedgerPlace.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {
// parse() searches this list, and the compiler does not notice a kind left out: its texts would
// then parse to nothing.
constexpr std::array kAllKinds{ProofLedgerPlace::Kind::thisMac,        ProofLedgerPlace::Kind::network,
                               ProofLedgerPlace::Kind::verifiedEnclave, ProofLedgerPlace::Kind::enclaveRefused,
                               ProofLedgerPlace::Kind::zaravelCloud,    ProofLedgerPlace::Kind::yourOwnService,
                               ProofLedgerPlace::Kind::ollamaCloud};
}

// These ids are part of stored texts, so a changed id makes texts written before unreadable to
// parse().
QString ProofLedgerPlace::kindId(Kind kind)
{
    switch (kind) {
    case Kind::thisMac:
        return u"this-mac"_s;
    case Kind::network:
        return u"your-network"_s;
    case Kind::verifiedEnclave:
        return u"verified-enclave"_s;
    case Kind::enclaveRefused:
        return u"enclave-refused"_s;
    case Kind::zaravelCloud:
        return u"zaravel-cloud"_s;
    case Kind::yourOwnService:
        return u"your-own-service"_s;
    case Kind::ollamaCloud:
        return u"ollama-cloud"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString ProofLedgerPlace::id() const
{
    if (hasHost(m_kind))
        return kindId(m_kind) + u'|' + m_host + u'|' + m_model;
    return kindId(m_kind) + u'|' + m_model;
}

std::optional<ProofLedgerPlace> ProofLedgerPlace::parse(const QString& text)
{
    // At most three parts: only the first two separators split.
    QStringList parts;
    // In "your-network|studio.local|qwen3:8b" the bars are at 12 and 25, so start moves to 13,
    // then 26, and the rest is the model.
    qsizetype start = 0;
    for (int split = 0; split < 2; ++split) {
        const qsizetype bar = text.indexOf(u'|', start);
        if (bar < 0)
            break;
        parts.append(text.mid(start, bar - start));
        start = bar + 1;
    }
    parts.append(text.mid(start));

    for (const Kind kind : kAllKinds) {
        if (parts.first() != kindId(kind))
            continue;
        if (hasHost(kind)) {
            if (parts.size() != 3)
                return std::nullopt;
            return ProofLedgerPlace(kind, parts[1], parts[2]);
        }
        if (parts.size() != 2)
            return std::nullopt;
        return ProofLedgerPlace(kind, {}, parts[1]);
    }
    return std::nullopt;
}
