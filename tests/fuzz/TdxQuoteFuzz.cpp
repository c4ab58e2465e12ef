// Reading TDX quotes: any bytes either parse to a quote whose fields have their fixed lengths and
// come from the input, or fail with a parse error; trailing bytes never change what is read; a
// parsed quote goes through the offline verifier without crashing and, with pins no test chain
// has, is never accepted.

#include "FuzzSupport.h"

#include "privatecloud/TDXQuote.h"
#include "privatecloud/TDXQuoteVerifier.h"

#include <QtCore/QTimeZone>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const std::uint8_t control = input.takeByte();
    const QByteArray bytes = input.rest();

    std::optional<TDXQuote> quote;
    try {
        quote = TDXQuote::parse(bytes);
    } catch (const TDXQuote::ParseError& error) {
        FUZZ_CHECK(error.what() != nullptr);
        return 0;
    }

    FUZZ_CHECK(quote->header == (TDXQuote::Header{4, 2, 0x81}));
    FUZZ_CHECK(quote->signedBody.size() == 632 && bytes.startsWith(quote->signedBody));
    const TDXQuote::TDReport& report = quote->report;
    FUZZ_CHECK(report.teeTCBSVN.size() == 16 && report.tdAttributes.size() == 8 && report.xfam.size() == 8);
    for (const QByteArray* field : {&report.mrtd, &report.mrconfigid, &report.mrowner, &report.mrownerconfig,
                                    &report.rtmr0, &report.rtmr1, &report.rtmr2, &report.rtmr3})
        FUZZ_CHECK(field->size() == 48);
    FUZZ_CHECK(report.reportData.size() == 64);
    FUZZ_CHECK(quote->signedBody.sliced(568, 64) == report.reportData);
    FUZZ_CHECK(quote->signedBody.sliced(184, 48) == report.mrtd);
    if (const std::optional<QByteArray> hash = report.composeHash())
        FUZZ_CHECK(hash->size() == 32 && report.mrconfigid.sliced(1, 32) == *hash);
    FUZZ_CHECK(quote->signature.size() == 64 && quote->attestationKey.size() == 64);
    FUZZ_CHECK(quote->qeReport.size() == 384 && quote->qeReportSignature.size() == 64);
    FUZZ_CHECK(quote->qeAuthenticationData.size() <= 0xffff);
    FUZZ_CHECK(!quote->certificateChain.isEmpty());

    // Bytes after the quote are not read.
    const QByteArray longer = bytes + QByteArray(1 + (control & 0x0f), char(control));
    FUZZ_CHECK(TDXQuote::parse(longer) == *quote);

    // The verifier reads any parsed quote; pins of no certificate here accept none.
    TDXQuoteVerifier::Expectations expected;
    expected.intelRootSha256 = QString(64, u'0');
    expected.quotingEnclaveMRSigner = QString(64, u'0');
    const QDateTime at(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    bool accepted = true;
    try {
        TDXQuoteVerifier::verify(*quote, at, expected);
    } catch (const TDXQuoteVerifier::Failure&) {
        accepted = false;
    }
    FUZZ_CHECK(!accepted);
    try {
        TDXQuoteVerifier::checkQuotingEnclave(quote->qeReport, expected);
    } catch (const TDXQuoteVerifier::Failure&) {
    }
    return 0;
}
