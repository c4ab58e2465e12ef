#pragma once

#include <QtCore/QCache>
#include <QtCore/QPoint>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtWidgets/QStyledItemDelegate>

class QStyle;
class QTextLayout;

// The cells of a ledger table: one line of plain text each, drawn exactly as the style draws the text
// cell of an item view, but with each text shaped once.
//
// The style lays a cell's text out about five times on every paint (three measurements of the cell's
// parts, the eliding and the drawing). This delegate does that work once for a text, font, cell size,
// alignment and elide mode, keeps the finished layout with its place in the cell, and from then on
// only draws it; the background is still drawn by the style. The key holds everything the layout
// depends on, so a change of font or column width finds no stale layout, and a change of palette
// needs none: the text colour is taken at each paint. The newest few thousand layouts are kept.
//
// Cells this does not cover are painted by the style as before: a check box or an icon, a selected,
// focused or edited cell, wrapped or multi-line text, and any style other than the built-in Fusion
// and Windows styles (a style sheet, a proxy or a platform style may draw items its own way).
class LedgerCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int keptLayouts = 4000;

    explicit LedgerCellDelegate(QObject* parent = nullptr);
    ~LedgerCellDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Whether `option` (already filled in for its index) is drawn from a kept layout with `style`.
    static bool drawsFromLayout(const QStyleOptionViewItem& option, const QStyle* style);
    // How many texts are laid out and kept now.
    int keptLayoutCount() const { return int(m_layouts.size()); }

    struct Key {
        QString text;
        QFont font;
        QSize size;
        int alignment;
        int elideMode;
        int direction;
        int measureMargin;
        int drawMargin;
        bool textFillsCell;

        bool operator==(const Key& other) const = default;
    };

private:
    struct Placed;
    const Placed& placed(const QStyleOptionViewItem& option, const QStyle* style) const;

    mutable QCache<Key, Placed> m_layouts;
};

size_t qHash(const LedgerCellDelegate::Key& key, size_t seed = 0);
