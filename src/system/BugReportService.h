#pragma once

#include <QtCore/QObject>

#include <memory>

class EgressSession;

// Sends the user's bug reports over its network session. Starts not sending, with no error and
// nothing sent.
class BugReportService final : public QObject {
    Q_OBJECT

public:
    explicit BugReportService(std::shared_ptr<EgressSession> session, QObject* parent = nullptr);
    ~BugReportService() override;

private:
    std::shared_ptr<EgressSession> m_session;
};
