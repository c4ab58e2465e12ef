#pragma once

#include "providers/PrivacyNotice.h"

#include <QtWidgets/QWidget>

// The small tinted pill that warns that the current chat route is not private, or crosses the
// local network unencrypted. It shows the first of three forms that fits the width it is given:
// symbol and full text, symbol and short text, the symbol alone; it never truncates. Its tooltip
// explains the notice and its accessible name always carries the full text (never the host of an
// unencrypted route).
class PrivacyNoticeBadge final : public QWidget {
    Q_OBJECT

public:
    // The three forms, widest first.
    enum class Form { full, shortText, symbolOnly };

    explicit PrivacyNoticeBadge(PrivacyNotice notice, QWidget* parent = nullptr);

    const PrivacyNotice& notice() const { return m_notice; }
    // The form shown at the current width.
    Form form() const;

    QString fullText() const;
    QString shortText() const;

    // The fixed sentence that explains a notice of this kind, the same for every host: the badge's
    // tooltip, and the mode menu's tooltip quotes it.
    static QString privacyNoticeExplanation(const PrivacyNotice& notice);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QSize sizeOf(Form form) const;
    QString textOf(Form form) const;
    QColor colour() const;
    void describe();

    PrivacyNotice m_notice;
};
