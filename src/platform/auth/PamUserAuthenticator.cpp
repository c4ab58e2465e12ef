#include "platform/auth/PamUserAuthenticator.h"

#include "support/Log.h"

#include <QtCore/QFile>

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The login name of the process's real user; nothing when the user database does not know it.
std::optional<QByteArray> currentUserName()
{
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0)
        bufferSize = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::nullopt;
    return QByteArray(found->pw_name);
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

// What the conversation function needs; lives on the stack of authenticate().
struct Conversation {
    PasswordPrompter* prompter = nullptr;
    QString reason;
    bool cancelled = false;
    // How many passwords the user was asked for, and what the next question says first.
    int asked = 0;
    QString notice;
};

// How often the user may type the password before the authentication fails, as a console login
// and sudo allow.
constexpr int passwordTries = 3;

void freeReplies(pam_response* replies, int count)
{
    for (int i = 0; i < count; ++i) {
        if (char* text = replies[i].resp) {
            explicit_bzero(text, std::strlen(text));
            std::free(text);
        }
    }
    std::free(replies);
}

// PAM's conversation: hidden prompts are answered with the password from the prompter; messages
// for the user are logged as private text; visible prompts are refused, as the application has no
// dialog that shows what is typed.
int converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    auto* conversation = static_cast<Conversation*>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !conversation)
        return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(std::calloc(std::size_t(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;

    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        switch (message->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            if (!conversation->prompter || conversation->cancelled) {
                freeReplies(replies, count);
                return PAM_CONV_ERR;
            }
            QByteArray password;
            const QString request = QString::fromUtf8(message->msg ? message->msg : "");
            ++conversation->asked;
            const auto answer = conversation->prompter->askPassword(
                conversation->reason,
                conversation->notice.isEmpty() ? request : conversation->notice + u'\n' + request, password);
            if (answer != PasswordPrompter::Answer::entered) {
                wipe(password);
                conversation->cancelled = true;
                freeReplies(replies, count);
                return PAM_CONV_ERR;
            }
            replies[i].resp = strndup(password.constData(), std::size_t(password.size()));
            wipe(password);
            if (!replies[i].resp) {
                freeReplies(replies, count);
                return PAM_BUF_ERR;
            }
            break;
        }
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            Log::app().info(u"User authentication said: %1", QString::fromUtf8(message->msg ? message->msg : ""));
            break;
        default:
            freeReplies(replies, count);
            return PAM_CONV_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

int startStack(const QByteArray& service, const QByteArray& user, const std::optional<QString>& configFolder,
               const pam_conv* conversation, pam_handle_t** handle)
{
    if (configFolder) {
        const QByteArray folder = QFile::encodeName(*configFolder);
        return pam_start_confdir(service.constData(), user.constData(), conversation, folder.constData(), handle);
    }
    return pam_start(service.constData(), user.constData(), conversation, handle);
}

}  // namespace

QString PamUserAuthenticator::wrongPasswordNotice() { return u"That password is not right. Try again."_s; }

PamUserAuthenticator::PamUserAuthenticator(std::shared_ptr<PasswordPrompter> prompter, QString service,
                                           std::optional<QString> configFolder)
    : m_prompter(std::move(prompter)), m_service(std::move(service)), m_configFolder(std::move(configFolder))
{
}

bool PamUserAuthenticator::canAuthenticate() const
{
    if (!m_prompter)
        return false;
    const auto user = currentUserName();
    if (!user)
        return false;
    const pam_conv conversation{&converse, nullptr};
    pam_handle_t* handle = nullptr;
    const int status = startStack(m_service.toUtf8(), *user, m_configFolder, &conversation, &handle);
    if (handle)
        pam_end(handle, status);
    return status == PAM_SUCCESS;
}

UserAuthenticator::Outcome PamUserAuthenticator::authenticate(const QString& reason)
{
    if (!m_prompter)
        return Outcome::unavailable;
    const auto user = currentUserName();
    if (!user) {
        Log::app().error(u"User authentication is unavailable: the current user is unknown");
        return Outcome::unavailable;
    }

    std::scoped_lock lock(m_authenticating);
    // However it ends, the question (kept up while an answer is checked) is done with.
    struct EndOfQuestion {
        PasswordPrompter& prompter;
        ~EndOfQuestion() { prompter.authenticationEnded(); }
    } const endOfQuestion{*m_prompter};
    Conversation conversation;
    conversation.prompter = m_prompter.get();
    conversation.reason = reason;
    const pam_conv pamConversation{&converse, &conversation};
    pam_handle_t* handle = nullptr;
    int status = startStack(m_service.toUtf8(), *user, m_configFolder, &pamConversation, &handle);
    if (status != PAM_SUCCESS) {
        Log::app().error(u"User authentication could not start: %1",
                         Log::pub(QString::fromUtf8(pam_strerror(handle, status))));
        if (handle)
            pam_end(handle, status);
        return Outcome::unavailable;
    }

    // A password the stack refused is asked for again, saying so, in the same dialog the user just
    // answered; a stack that refuses without asking is not asked again.
    for (int attempt = 1;; ++attempt) {
        const int askedBefore = conversation.asked;
        status = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
        if (status == PAM_SUCCESS || conversation.cancelled || conversation.asked == askedBefore ||
            attempt == passwordTries)
            break;
        Log::app().info(u"User authentication failed: %1; asking again",
                        Log::pub(QString::fromUtf8(pam_strerror(handle, status))));
        conversation.notice = wrongPasswordNotice();
    }
    if (status == PAM_SUCCESS) {
        // The password was right; the account must also be allowed in. An expired password is the
        // user's to change at the next login and does not keep them out here.
        const int account = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
        if (account != PAM_SUCCESS && account != PAM_NEW_AUTHTOK_REQD)
            status = account;
    }
    if (status != PAM_SUCCESS && !conversation.cancelled)
        Log::app().info(u"User authentication failed: %1", Log::pub(QString::fromUtf8(pam_strerror(handle, status))));
    pam_end(handle, status);

    if (conversation.cancelled)
        return Outcome::cancelled;
    return status == PAM_SUCCESS ? Outcome::succeeded : Outcome::failed;
}
