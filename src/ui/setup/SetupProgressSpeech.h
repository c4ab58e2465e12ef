#pragma once

#include <QtCore/QString>

#include <optional>

// What a screen reader is told of the local AI setup as it goes: each step once as it begins (the
// runtime's download, the model's, the runtime's start), a download's progress at each quarter,
// and the result or the failure. Every percent would drown the user; a step said not at all leaves
// them waiting in silence. The first phase a view shows is only noted: it did not just happen.
class SetupProgressSpeech final {
public:
    enum class Step { offer, downloadingRuntime, downloadingModel, starting, ready, failed };

    // Takes the phase the view now shows, `shown` being its line ("Downloading model (42%)…", the
    // result, the failure); returns what to say now, or an empty text when nothing new happened.
    QString next(Step step, std::optional<int> percent, const QString& shown);

    // The progress line as a screen reader should find it: the line as it stood at the step's last
    // mark (its start or a quarter), so that reading it does not change at every percent.
    const QString& spokenLine() const { return m_spoken; }
    Step step() const { return m_step; }

    // The user started the setup again (Set Up, Retry): whatever it comes to is news, also the very
    // failure already shown. Until the next step is taken, the attempt is unanswered.
    void attempt();
    bool attemptUnanswered() const { return m_attemptOpen; }

private:
    bool m_attemptOpen = false;
    bool m_seen = false;
    Step m_step = Step::offer;
    int m_quarter = -1;
    QString m_spoken;
};
