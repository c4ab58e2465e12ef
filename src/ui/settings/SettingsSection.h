#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLabel;
class QVBoxLayout;

// One group of a settings form: an optional header above a rounded box that holds the group's
// rows, one under the other. The header reads as a heading.
class SettingsSection final : public QWidget {
    Q_OBJECT

public:
    // `header` empty: no header.
    explicit SettingsSection(const QString& header = {}, QWidget* parent = nullptr);

    // The header; null without one.
    QLabel* header() const { return m_header; }
    // Makes the header a stop of Tab while `part` (the section, or a group that holds it with what is
    // shown beside it) shows a text that no stop of Tab in it says, heard as the header's
    // description; a header with nothing to add is no stop. Call again whenever what `part` shows
    // changes (syncHeader); the header reads it anew when the keyboard comes to it.
    void sayUnsaidTexts(QWidget& part);
    void syncHeader();

    // A heading like a section's header, for a part of a group (no stop of Tab until given one).
    static QLabel* heading(const QString& text);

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
    // stops on says of its group. A value shown beside its label is said as "label: value". What is
    // under `except` (the heading that says them) is left out.
    static QString shownTexts(const QWidget& part, const QWidget* except = nullptr);
    // `texts` as sentences one after the other; empty ones are left out.
    static QString sentences(const QStringList& texts);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVBoxLayout* m_rows;
    QLabel* m_header = nullptr;
    QPointer<QWidget> m_unsaidPart;
};
