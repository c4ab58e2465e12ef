#pragma once

#include <QtWidgets/QAbstractButton>

// The composer's send-or-stop control in a 28-point square: while no reply runs, the send button (an
// arrow up in a filled circle, in the accent colour when there is something to send, faded and
// disabled otherwise); while a reply runs, the stop button (a square in a red filled circle, always
// enabled).
class ComposerSendButton final : public QAbstractButton {
    Q_OBJECT

public:
    enum class Role { send, stop };

    static constexpr int side = 28;

    explicit ComposerSendButton(QWidget* parent = nullptr);

    // The role and, for send, whether there is something to send.
    void setState(Role role, bool canSend);
    Role role() const { return m_role; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role m_role = Role::send;
};
