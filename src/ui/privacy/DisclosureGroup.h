#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QToolButton;

// A titled group that opens to show one selectable, wrapping text in the secondary colour; it
// starts closed, and its open state lasts as long as the widget. Assistive technology reads its
// header as a disclosure (AccessibleControls::makeDisclosure): a push button named by the title,
// with the value "Expanded" or "Collapsed".
class DisclosureGroup final : public QWidget {
    Q_OBJECT

public:
    DisclosureGroup(const QString& title, const QString& text, QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    QLabel* textLabel() const { return m_text; }

private:
    QToolButton* m_toggle;
    QLabel* m_text;
};
