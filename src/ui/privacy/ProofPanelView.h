#pragma once

#include "network/ProofLedger.h"
#include "support/Clock.h"
#include "ui/privacy/ExportFile.h"
#include "ui/privacy/LedgerRowFilter.h"

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QDialog>

#include <limits>
#include <memory>
#include <optional>

class DisclosureGroup;
class ProofLedgerModel;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTextEdit;

// The proof panel: every model request of this run, newest first, with where it ran, the model,
// what it was for, the user's data it carried, the hardware proof checked and how it ended. The
// selected row's detail shows what this computer checked: the verified attestation of a private-cloud
// answer field by field, or why no proof applies. Copy and export write the rows as JSON in the proof
// ledger's export format. The panel keeps no ledger of its own: while shown it compares the ledger's
// revision with the one it shows once a second and copies the entries only when it moved. A filter
// field narrows the rows shown to those that contain its text.
class ProofPanelView final : public QDialog {
    Q_OBJECT

public:
    static constexpr quint64 noRevision = std::numeric_limits<quint64>::max();
    static constexpr std::chrono::seconds refreshInterval{1};
    static constexpr std::chrono::seconds clipboardLifetime{120};

    // One line of the detail: a label and its value, the value in the monospaced design or not.
    struct DetailRow {
        QString label;
        QString value;
        bool monospaced = false;
        friend bool operator==(const DetailRow&, const DetailRow&) = default;
    };

    // `privateCloud`: whether this build has a private cloud. Without one the texts say so once and
    // describe only the places an answer can come from here; with one they describe its hardware proof.
    // The process-wide proof ledger on the system clock.
    explicit ProofPanelView(bool privateCloud, QWidget* parent = nullptr);
    ProofPanelView(ProofLedger& ledger, Clock& clock, bool privateCloud, QWidget* parent = nullptr);
    ~ProofPanelView() override;

    // One pass of the refresh loop: copies the entries, newest first, when the ledger's revision
    // differs from the one shown. The selection stays on its entry.
    void refresh();
    // The "Copy" button: the rows as the proof export's JSON on the clipboard, marked concealed and
    // cleared after two minutes unless something else was copied.
    void copyJSON();
    // The "Export…" button: the rows as they are now, as JSON, written where the user chooses.
    void exportToFile();
    // The "Clear" button: empties the process-wide proof ledger, the table and the selection.
    void clearLedger();

    // Where the save dialog is asked; tests answer it themselves.
    void setLocationChooser(ExportFile::LocationChooser chooser);

    const QList<ProofLedger::Entry>& rows() const;
    quint64 revision() const { return m_revision; }
    const std::optional<QUuid>& selection() const { return m_selection; }
    // Selects the row of the entry with `id` (none: clears the selection).
    void setSelection(const std::optional<QUuid>& id);
    // The selected entry while it is among the rows.
    std::optional<ProofLedger::Entry> selectedEntry() const;
    const std::optional<QString>& exportError() const { return m_exportError; }
    QTableView* table() const { return m_table; }
    QTextEdit* detail() const { return m_detail; }
    QSortFilterProxyModel* filteredRows() const { return m_filtered; }

    // "3 answers since Lumaret started · 1 on this Mac or your network · 2 to Private cloud, hardware verified".
    static QString summaryText(const QList<ProofLedger::Entry>& rows);
    // Why no hardware proof applies to an answer from `place`.
    static QString placeDescription(const ProofLedger::Place& place);
    // The detail rows of an entry with an attestation, in order; rows without a value are left out.
    static QList<DetailRow> attestationRows(const ProofLedger::Entry& entry);
    // The introduction and the how-to text above the table, for a build with a private cloud or without.
    static QString introText(bool privateCloud);
    static QString howToCheckText(bool privateCloud);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setRows(QList<ProofLedger::Entry> rows);
    void updateState();
    void showSelectionInTable();
    void updateDetail();
    void placeEmptyText();

    ProofLedger& m_ledger;
    Clock& m_clock;
    quint64 m_revision = noRevision;
    std::optional<QUuid> m_selection;
    std::optional<QString> m_exportError;
    QLabel* m_savedTo = nullptr;
    std::unique_ptr<Clock::Timer> m_refreshTimer;
    ExportFile::LocationChooser m_chooseLocation;
    bool m_syncingSelection = false;

    ProofLedgerModel* m_model;
    LedgerRowFilter* m_filtered;
    QTableView* m_table;
    QLabel* m_emptyText;
    QLineEdit* m_filter;
    QTextEdit* m_detail;
    QLabel* m_summary;
    QPushButton* m_copy;
    QPushButton* m_export;
    QPushButton* m_clear;
    DisclosureGroup* m_howTo;
};
