#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;
class SymbolButton;

// The sidebar's search field: a magnifying glass, a borderless text field with the placeholder
// "Search chats" and, while the text is not empty (spaces count), a button that clears it; all on
// a rounded card background. The text is kept exactly as typed. While the text field has the
// keyboard the card's edge is drawn in the accent colour, as a ring.
class SidebarSearchField final : public QWidget {
    Q_OBJECT

public:
    explicit SidebarSearchField(QWidget* parent = nullptr);

    QString query() const;
    void setQuery(const QString& query);
    QLineEdit& field() const { return *m_field; }
    SymbolButton& clearButton() const { return *m_clear; }

Q_SIGNALS:
    void queryChanged(const QString& query);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateClearButton();
    void refreshColours();

    QLabel* m_glass = nullptr;
    QLineEdit* m_field;
    SymbolButton* m_clear;
};
