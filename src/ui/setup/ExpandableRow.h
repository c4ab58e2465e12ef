#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;
class QVBoxLayout;

// The disclosure row of the setup screens: a full-width header band (an optional symbol, a title,
// an optional subtitle and a chevron) that shows or hides a block of content below it when clicked.
// Whether it is open belongs to the caller: a click flips the flag and reports it through
// expandedChanged, and setExpanded shows what the caller holds. The content is made by the
// caller's factory the first time the row opens, so a row never opened costs only its header.
// The header reads as a disclosure (a push button whose value is "Expanded" or "Collapsed").
class ExpandableRow final : public QWidget {
    Q_OBJECT

public:
    using ContentFactory = std::function<QWidget*()>;

    ExpandableRow(const QString& title, std::optional<QString> subtitle, std::optional<QString> systemImage,
                  ContentFactory content, QWidget* parent = nullptr);
    ~ExpandableRow() override;

    bool isExpanded() const { return m_expanded; }
    // Opens or closes the row; a change reports expandedChanged. Before the row is first shown it
    // takes the state without animating.
    void setExpanded(bool expanded);

    // The header band (the clickable area), and the content once it has been made.
    QWidget* header() const { return m_header; }
    QWidget* content() const { return m_content; }
    bool isHovering() const;
    // The chevron's current turn in degrees: 0 closed, 90 open (in between while animating).
    double chevronAngle() const { return m_chevronAngle; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyExpansion(bool animated);
    void setChevronAngle(double degrees);
    void refreshSymbols();

    QWidget* m_header;
    QLabel* m_symbol = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_chevron;
    std::optional<QString> m_systemImage;
    ContentFactory m_makeContent;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
    QWidget* m_contentFrame = nullptr;
    QVariantAnimation* m_chevronAnimation;
    QVariantAnimation* m_fade;
    double m_chevronAngle = 0;
    bool m_expanded = false;

};
