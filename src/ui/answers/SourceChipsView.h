#pragma once

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QStringList>
#include <QtGui/QFont>

class QPainter;
class QPalette;

// The row of small chips under a delivered reply that names the web domains it drew on: per
// domain, in the order given, a capsule with the globe symbol and the domain on one line. A chip
// that does not fit is cut at its end with an ellipsis and the chips after it are left out.
// Chips are not interactive. Painted, not a widget.
class SourceChipsView {
public:
    explicit SourceChipsView(QStringList domains = {});

    static constexpr qreal chipSpacing = 6;
    static constexpr qreal symbolSpacing = 3;
    static constexpr qreal horizontalPadding = 7;
    static constexpr qreal verticalPadding = 3;
    static constexpr qreal symbolSize = 9;

    const QStringList& domains() const { return m_domains; }
    void setDomains(QStringList domains) { m_domains = std::move(domains); }

    struct Chip {
        QRectF rect;
        QString text;  // the domain as shown (cut with an ellipsis when it does not fit)
    };
    // The chips as placed in a row `width` wide.
    QList<Chip> chips(qreal width) const;
    // The row's height (none without domains) and the width all its chips take.
    qreal height() const;
    qreal naturalWidth() const;

    // Paints the row with its top-left corner at the painter's origin.
    void paint(QPainter& painter, qreal width, const QPalette& palette) const;

    static QFont font();

private:
    QStringList m_domains;
};
