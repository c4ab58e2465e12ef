#pragma once

#include "network/ProofLedger.h"
#include "support/Clock.h"

#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtWidgets/QFrame>

class QLabel;
class QPushButton;

// The proof popover of a private-cloud reply: what this computer checked before sending, the key
// facts of the verified attestation (model, when it was checked, graphics chips, the one-time
// number and the base system image), and a button that copies the turn's proof as JSON. It shows
// the entry it was given; it keeps no state of its own.
class AttestationPopoverView final : public QFrame {
    Q_OBJECT

public:
    // `clock` gives the export time of a copy and times the clipboard's clearing (the system clock
    // when none is given).
    explicit AttestationPopoverView(ProofLedger::Entry entry, Clock& clock = Clock::system(), QWidget* parent = nullptr);

    static constexpr int fixedWidth = 340;
    static constexpr int labelWidth = 118;

    // One labelled row as shown (the value in full; the label of the row shortens it in the
    // middle when it does not fit).
    struct Row {
        QString label;
        QString value;
    };
    QList<Row> rows() const;
    const ProofLedger::Entry& entry() const { return m_entry; }

    // "Checked by this Mac" when the attestation was verified at most 2 seconds before the turn
    // began (or after it), otherwise "Checked earlier".
    static QString checkedLabel(const ProofLedger::Entry& entry);
    // "2 checked"; with no chip verified "no proof" where proof was required, otherwise "not
    // checked on this server".
    static QString graphicsChipsText(const ProofLedger::Attestation& attestation);
    // The time of day of `at` in the user's locale, with seconds and without the date.
    static QString timeOfDay(const QDateTime& at);
    // The footnote under the rows (built once).
    static const QString& footnote();

    // Puts this turn's proof on the clipboard as the proof ledger's JSON export of this one entry;
    // the clipboard is cleared after two minutes unless something else was copied meanwhile.
    void copyProofJSON();

    // Opens the popover under `rect` (in `anchor`'s coordinates), or over it when the screen has no
    // room below; showAbove prefers the other side. Either way the popover stays on the screen, and
    // its Copy button has the keyboard.
    void showBelow(QWidget* anchor, const QRect& rect);
    void showAbove(QWidget* anchor, const QRect& rect);

    QPushButton* copyButton() const { return m_copyButton; }

private:
    void place(QWidget* anchor, const QRect& rect, bool below);

    ProofLedger::Entry m_entry;
    Clock& m_clock;
    QList<Row> m_rows;
    QPushButton* m_copyButton = nullptr;
};
