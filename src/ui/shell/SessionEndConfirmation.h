#pragma once

#include <functional>

class QSessionManager;

// Asks the quit question (a Ghost chat that holds messages) when the desktop session ends, through
// the session manager's commit phase, and asks the session manager to stop the logout or shutdown
// when the user cancels. Without the session manager's permission to talk to the user nothing can
// be asked, and the session ends as it would have. Main thread only.
class SessionEndConfirmation final {
public:
    // The session manager as seen during its commit phase.
    class Session {
    public:
        virtual ~Session() = default;
        // Asks for a turn to talk to the user; false when none is given.
        virtual bool allowsInteraction() = 0;
        // Asks the session manager not to end the session.
        virtual void cancel() = 0;
        // Ends this application's turn to talk to the user.
        virtual void release() = 0;

    protected:
        Session() = default;
        Session(const Session&) = default;
        Session& operator=(const Session&) = default;
    };

    // `mayQuit` is the question the application's own Quit asks: true when it may quit now.
    explicit SessionEndConfirmation(std::function<bool()> mayQuit);

    // The handler of QGuiApplication::commitDataRequest.
    void commitData(QSessionManager& manager);
    void commitData(Session& session);

private:
    std::function<bool()> m_mayQuit;
};
