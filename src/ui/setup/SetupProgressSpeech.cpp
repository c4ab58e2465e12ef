#include "ui/setup/SetupProgressSpeech.h"

#include <algorithm>

void SetupProgressSpeech::attempt()
{
    m_attemptOpen = true;
    // Back at the offer, so that the attempt's first step, even the failure shown, is a new one.
    if (m_seen)
        m_step = Step::offer;
}

QString SetupProgressSpeech::next(Step step, std::optional<int> percent, const QString& shown)
{
    if (step != Step::offer)
        m_attemptOpen = false;
    // 0 below a quarter, 1 from 25 %, ... 4 at 100 %; -1 before the first report.
    const int quarter = percent ? std::clamp(*percent, 0, 100) / 25 : -1;
    if (!m_seen || step != m_step) {
        const bool first = !m_seen;
        m_seen = true;
        m_step = step;
        m_quarter = quarter;
        m_spoken = shown;
        // Back at the offer (a cancelled download) the button the user pressed says it all.
        return first || step == Step::offer ? QString() : shown;
    }
    // A download's quarters, each once; the full 100 % is followed at once by the next step.
    if (quarter > m_quarter && quarter >= 1 && quarter < 4) {
        m_quarter = quarter;
        m_spoken = shown;
        return shown;
    }
    if (step != Step::downloadingRuntime && step != Step::downloadingModel)
        m_spoken = shown;
    return {};
}
