#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class EgressSession;

// Sends the user's bug reports over its network session: posted as JSON to the maker's feedback
// service when this build names one, else handed to the mail application as a prepared message.
// The report carries what the user typed and four details (version, build, system, locale); home
// folder paths in what was typed are replaced before the report is shown or sent. Starts not
// sending, with no error and nothing sent. Main thread only.
class BugReportService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(bool didSend READ didSend NOTIFY didSendChanged)

public:
    enum class Category { broken, confusing, suggestion, other };
    static constexpr std::array<Category, 4> allCategories{Category::broken, Category::confusing,
                                                           Category::suggestion, Category::other};

    // The details that go with every report.
    struct Details {
        QString appVersion;  // "?" when unknown
        QString build;       // "?" when unknown
        QString os;
        QString locale;
        QString homeFolder;  // replaced by "~" in what the user typed
        // This process's values.
        static Details current();
    };

    struct Options {
        // The feedback service, an https address with the path "/v1/report"; empty: not configured,
        // and reports go to the mail application.
        QUrl endpoint;
        // The maker's support address for the mail fallback; empty: not configured.
        QString supportAddress;
        // Opens a mailto link; none: the desktop's handler.
        std::function<bool(const QUrl&)> openURL;
        // None: this process's.
        std::optional<Details> details;
        // The feedback service and support address this build was configured with (both empty
        // unless set at build time).
        static Options configured();
    };

    static constexpr qsizetype maximumMessageLength = 4000;

    explicit BugReportService(std::shared_ptr<EgressSession> session, QObject* parent = nullptr);
    BugReportService(std::shared_ptr<EgressSession> session, Options options, QObject* parent = nullptr);
    ~BugReportService() override;

    bool isSending() const { return m_isSending; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    bool didSend() const { return m_didSend; }
    const QUrl& endpoint() const { return m_options.endpoint; }
    const Details& details() const { return m_details; }
    // True when reports go to the feedback service: an https endpoint and a session to send on.
    bool hasEndpoint() const;
    // False when this build has neither a feedback service nor a support address: nothing can be
    // sent, and the sheet says so.
    bool isConfigured() const;
    // The sentence for a build with nowhere to send reports.
    static QString notConfiguredText();

    // Checks the description (at least 5 characters once white space is trimmed from both ends),
    // then sends the report off the main thread; `done` is told whether it went out. A refused or
    // failed report sets lastError. Callers keep a second send from starting while one runs.
    void send(Category category, const QString& message, const QString& contact,
              std::function<void(bool sent)> done = {});

    // The report as the user reads it before sending: the category, the description (trimmed, not
    // shortened) and the details, one "key: value" line each.
    QString reportText(Category category, const QString& message, const QString& contact) const;
    static QString reportText(Category category, const QString& message, const QString& contact,
                              const Details& details);
    // The posted body: one JSON object of texts.
    static QByteArray reportJSON(Category category, const QString& message, const QString& contact,
                                 const Details& details);
    // `text` with the home folder written as "~" and any other user's home folder name replaced.
    static QString redactHomePaths(const QString& text, const QString& homeFolder);

    static QString toRaw(Category category);
    static std::optional<Category> categoryFromRaw(const QString& raw);
    static QString title(Category category);

Q_SIGNALS:
    void isSendingChanged(bool sending);
    void lastErrorChanged();
    void didSendChanged(bool sent);

private:
    void setSending(bool sending);
    void setLastError(std::optional<QString> error);
    void finish(bool sent, std::optional<QString> error, const std::function<void(bool)>& done);
    bool sendByMail(Category category, const QString& message, const QString& contact);

    std::shared_ptr<EgressSession> m_session;
    Options m_options;
    Details m_details;
    bool m_isSending = false;
    std::optional<QString> m_lastError;
    bool m_didSend = false;
};
