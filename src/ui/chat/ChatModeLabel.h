#pragma once

#include "providers/PrivacyNotice.h"

#include <QtWidgets/QWidget>

#include <optional>

class PrivacyNoticeBadge;

// The label of the chat mode menu: where the next reply runs. A row of a 6-point dot (green when
// a model is configured and the place it runs has not failed, orange otherwise; absent while a
// privacy notice shows), the router's status line on one line cut at its end, and a chevron at the
// trailing edge; under the row, the privacy notice badge when the chat source carries a notice. On
// a rounded fill that strengthens while the pointer is over the menu. It holds nothing but what it
// is given.
class ChatModeLabel final : public QWidget {
    Q_OBJECT

public:
    explicit ChatModeLabel(QWidget* parent = nullptr);

    // `isFailing`: the place the next reply goes to has failed (this computer's runtime).
    void set(const QString& status, const std::optional<PrivacyNotice>& notice, bool isConfigured, bool hovered,
             bool isFailing = false);

    QString status() const { return m_status; }
    const std::optional<PrivacyNotice>& notice() const { return m_notice; }
    bool isConfigured() const { return m_isConfigured; }
    bool isFailing() const { return m_isFailing; }
    bool isHovered() const { return m_hovered; }
    // Whether the dot is drawn: only without a notice.
    bool showsDot() const { return !m_notice.has_value(); }
    // The dot's colour.
    QColor dotColour() const;
    // The status line as drawn at the current width (cut with an ellipsis when too long).
    QString shownStatus() const;
    PrivacyNoticeBadge* badge() const { return m_badge; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowHeight() const;
    QRectF statusRect() const;
    void placeBadge();

    QString m_status;
    std::optional<PrivacyNotice> m_notice;
    bool m_isConfigured = false;
    bool m_isFailing = false;
    bool m_hovered = false;
    PrivacyNoticeBadge* m_badge = nullptr;
};
