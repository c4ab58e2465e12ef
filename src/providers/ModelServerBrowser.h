#pragma once

#include "providers/ModelServerApp.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

class EgressSession;

// Finds the model server on another computer of the local network: turns the name or address the
// user typed into an OpenAI-style base URL, asks that server for its models and keeps the outcome,
// with a plain sentence for every way the attempt can fail. Main thread only.
class ModelServerBrowser final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needsNetworkAccessHelp READ needsNetworkAccessHelp NOTIFY needsNetworkAccessHelpChanged)
    Q_PROPERTY(QString appHint READ appHint WRITE setAppHint NOTIFY appHintChanged)

public:
    struct State {
        enum class Kind {
            idle,       // nothing asked yet
            searching,  // a probe runs
            found,      // the server listed models (sorted, never empty)
            failed,     // the message says why, in full sentences
        };
        Kind kind = Kind::idle;
        QStringList models;  // found only
        QString message;     // failed only

        static State idle() { return {}; }
        static State searching() { return {Kind::searching, {}, {}}; }
        static State found(QStringList models) { return {Kind::found, std::move(models), {}}; }
        static State failed(QString message) { return {Kind::failed, {}, std::move(message)}; }
        bool operator==(const State&) const = default;
    };

    // `session` is the session for server probes that carries no personal data; the shared one for
    // EgressFeature::aiSetup when none is given.
    explicit ModelServerBrowser(std::shared_ptr<EgressSession> session = nullptr, QObject* parent = nullptr);
    ~ModelServerBrowser() override;

    const State& state() const { return m_state; }
    bool needsNetworkAccessHelp() const { return m_needsNetworkAccessHelp; }
    // The server app's name as written inside messages; the screen sets it before each probe.
    QString appHint() const { return m_appHint; }
    void setAppHint(const QString& hint);

    // The base URL (ending in "/v1") for what the user typed; none when the text names no computer.
    static std::optional<QString> normalizedBaseURL(const QString& text, ModelServerApp app);
    // A computer name as a multicast-DNS host label: in Unicode's composed form, apostrophes
    // dropped, every run of other characters than letters (any script, with their marks) and
    // decimal digits turned into one "-", "-" trimmed from both ends.
    static QString hostLabel(const QString& name);
    // The model identifiers of a model-list answer, sorted; empty when the body has no usable list.
    static QStringList modelNames(const QByteArray& body);

    // Who the probe is for. Only a computer the user chose gets the setup help for a server that
    // refuses connections from other computers; the address merely in use (this computer's runtime,
    // the default address while nothing is chosen) gets a plain sentence instead.
    enum class Asked { chosenComputer, addressInUse };

    // Asks the server at `baseURL` for its models; the outcome goes to state() and
    // needsNetworkAccessHelp(). An earlier probe is not cancelled: the last one to end decides.
    // Returns the probe's number, which probeFinished() carries once its outcome is in state().
    quint64 probe(const QString& baseURL, Asked asked = Asked::chosenComputer);

Q_SIGNALS:
    void stateChanged();
    void needsNetworkAccessHelpChanged();
    void appHintChanged();
    // A probe ended and its outcome is now state(): its number and the address it asked.
    void probeFinished(quint64 probe, const QString& baseURL);

private:
    struct ProbeResult;

    void setState(State state);
    void setNeedsNetworkAccessHelp(bool needed);
    void finishProbe(const ProbeResult& result, Asked asked);

    std::shared_ptr<EgressSession> m_session;
    State m_state;
    bool m_needsNetworkAccessHelp = false;
    QString m_appHint;
    quint64 m_probeCount = 0;
};
