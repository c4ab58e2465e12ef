/*
 * Runs the quit question inside the session manager's commit phase and turns a refusal into a
 * cancelled logout. The decision works on the Session interface; a Qt manager is wrapped in an
 * adapter that lives for one call.
 */
#include "ui/shell/SessionEndConfirmation.h"

#include "support/Log.h"

#include <QtGui/QSessionManager>

namespace {

class QtSession final : public SessionEndConfirmation::Session {
public:
    explicit QtSession(QSessionManager& manager) : m_manager(manager) {}
    bool allowsInteraction() override { return m_manager.allowsInteraction(); }
    void cancel() override { m_manager.cancel(); }
    void release() override { m_manager.release(); }

private:
    QSessionManager& m_manager;
};

}  // namespace

SessionEndConfirmation::SessionEndConfirmation(std::function<bool()> mayQuit) : m_mayQuit(std::move(mayQuit)) {}

void SessionEndConfirmation::commitData(QSessionManager& manager)
{
    QtSession session(manager);
    commitData(session);
}

void SessionEndConfirmation::commitData(Session& session)
{
    // Without a turn there is nothing to release, so this returns before the question.
    if (!session.allowsInteraction()) {
        Log::app().info(u"The desktop session is ending without a turn to ask the user");
        return;
    }
    // The cancel is given before the turn ends, so the session manager hears it with the answer.
    if (!m_mayQuit()) {
        Log::app().info(u"The user kept the application open; the end of the desktop session is cancelled");
        session.cancel();
    }
    // Reached after either answer, since a turn that was granted must be given back.
    session.release();
}
