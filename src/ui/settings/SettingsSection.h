#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLabel;
class QVBoxLayout;

// One group of a settings form: an optional header above a rounded box that holds the group's
// rows, one under the other.
class SettingsSection final : public QWidget {
    Q_OBJECT

public:
    // `header` empty: no header.
    explicit SettingsSection(const QString& header = {}, QWidget* parent = nullptr);

    // Adds a row (the section takes it) and returns it.
    QWidget* addRow(QWidget* row);
    // A row of a label on the leading side and `trailing` at the trailing end.
    QWidget* addLabelledRow(const QString& label, QWidget* trailing);
    // A caption in the caption size: secondary colour, or orange for a warning. A caption that
    // explains one control names it as `explains` (see explain).
    static QLabel* caption(const QString& text, bool warning = false, QWidget* explains = nullptr);
    // Ties an explanation shown beside a control to it for a screen reader: the text joins the
    // control's description, heard with the control when the focus comes to it and not before the
    // pane's first control. The text stays shown where it is, for whoever reads on.
    static void explain(QWidget& control, const QString& text);
    // Sets a widget's description to `text` (a control's state, a heading's group), told to a screen
    // reader only when it changes.
    static void describe(QWidget& widget, const QString& text);
    // The texts shown under `part` that no control of it says in its name or description (a state, a
    // note, a paragraph), in the order they were made, as sentences: what a heading that the keyboard
    // stops on says of its group.
    static QString shownTexts(const QWidget& part);
    // `texts` as sentences one after the other; empty ones are left out.
    static QString sentences(const QStringList& texts);

private:
    QVBoxLayout* m_rows;
};
