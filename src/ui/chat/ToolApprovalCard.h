#pragma once

#include "chat/ChatViewModel.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class LineLimitedLabel;
class QLabel;
class QPushButton;

// The card above the composer while a tool call waits for the user's consent: what the model wants
// to do (the controller's words, unchanged), the text it hands over when it hands over any, where a link or page address leads (its scheme and
// host as parsed, on their own line), the privacy note when there is one, and the answers "Not
// now", "Allow" and, when offered, "Allow for this chat". An address that carries a user name or
// password is refused: the card says so and offers only "Not now". The card holds no logic: it
// hands exactly one answer to its decision callback. The answer comes from one of the card's own
// buttons, so a host that removes the card in response deletes it later (deleteLater).
class ToolApprovalCard final : public QWidget {
    Q_OBJECT

public:
    using Request = ChatViewModel::ApprovalRequest;
    using Answer = ChatViewModel::ApprovalAnswer;

    ToolApprovalCard(Request request, std::function<void(Answer)> onDecision, QWidget* parent = nullptr);

    // Where an address argument of the call leads, as the card shows it.
    struct Destination {
        QString scheme;
        QString host;
        std::optional<int> port;
        bool hasUserInformation = false;
        // "scheme://host" with the port when the address gives one.
        QString text() const;
    };
    // The destination of a link or page call ("open_link", "read_web_page") from its "url"
    // argument; nothing for other tools and for an address without a scheme and a host.
    static std::optional<Destination> destinationOf(const AIToolCall& call);

    const Request& request() const { return m_request; }
    bool isRefused() const { return m_destination && m_destination->hasUserInformation; }
    // Whether an answer was given; the card gives at most one.
    bool hasAnswered() const { return m_answered; }

    QLabel& verbLabel() const { return *m_verb; }
    LineLimitedLabel& detailLabel() const { return *m_detail; }
    // The text the call hands over (a script's input); nothing when it hands over none.
    LineLimitedLabel* inputLabel() const { return m_input; }
    QLabel* destinationLabel() const { return m_destinationLabel; }
    QLabel* footnoteLabel() const { return m_footnote; }
    QPushButton& declineButton() const { return *m_decline; }
    QPushButton* allowButton() const { return m_allow; }
    QPushButton* allowForChatButton() const { return m_allowForChat; }

    // What the card asks: the verb, a colon, the detail. Said as the card appears.
    QString label() const;
    static QString labelOf(const ChatViewModel::ApprovalRequest& request);
    // Where the keyboard goes when the card is answered from one of its buttons (they go away).
    void setFocusAfterAnswer(QWidget* widget) { m_focusAfterAnswer = widget; }
    // Sends `answer` once; later calls do nothing.
    void answer(Answer answer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshColours();

    Request m_request;
    std::function<void(Answer)> m_onDecision;
    std::optional<Destination> m_destination;
    bool m_answered = false;
    QPointer<QWidget> m_focusAfterAnswer;
    QLabel* m_symbol;
    QLabel* m_verb;
    LineLimitedLabel* m_detail;
    QLabel* m_inputCaption = nullptr;
    LineLimitedLabel* m_input = nullptr;
    QLabel* m_destinationLabel = nullptr;
    QLabel* m_footnote = nullptr;
    QPushButton* m_decline;
    QPushButton* m_allow = nullptr;
    QPushButton* m_allowForChat = nullptr;
};
