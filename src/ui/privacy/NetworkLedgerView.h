#pragma once

#include "network/NetworkLedger.h"
#include "support/Clock.h"
#include "ui/privacy/ExportFile.h"
#include "ui/privacy/LedgerRowFilter.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <limits>
#include <memory>
#include <optional>

class DisclosureGroup;
class NetworkLedgerModel;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

// The network ledger panel: every connection the application recorded in this run, newest first,
// with its feature, the user's data it carried, bytes each way, where the host is and how it ended;
// a summary below and buttons to copy, export or clear. The panel keeps no ledger of its own: while
// shown it compares the ledger's revision with the one it shows once a second and copies the
// entries only when it moved. A filter field narrows the rows shown to those that contain its text.
//
// Each opening makes a fresh panel; "Done" closes it, and hiding it stops the polling.
class NetworkLedgerView final : public QDialog {
    Q_OBJECT

public:
    static constexpr quint64 noRevision = std::numeric_limits<quint64>::max();
    static constexpr std::chrono::seconds refreshInterval{1};
    static constexpr std::chrono::seconds clipboardLifetime{120};

    // The process-wide ledger on the system clock.
    explicit NetworkLedgerView(QWidget* parent = nullptr);
    NetworkLedgerView(NetworkLedger& ledger, Clock& clock, QWidget* parent = nullptr);
    ~NetworkLedgerView() override;

    // One pass of the refresh loop: copies the entries, newest first, when the ledger's revision
    // differs from the one shown.
    void refresh();
    // The "Copy" button: the rows as comma-separated text on the clipboard, marked concealed and
    // cleared after two minutes unless something else was copied.
    void copyCSV();
    // The "Export…" button: the rows as they are now, written where the user chooses.
    void exportCSV();
    // The "Clear" button: empties the process-wide ledger and the table at once.
    void clearLedger();

    // Where the save dialog is asked; tests answer it themselves.
    void setLocationChooser(ExportFile::LocationChooser chooser);

    const QList<NetworkLedger::Entry>& rows() const;
    quint64 revision() const { return m_revision; }
    const std::optional<QString>& exportError() const { return m_exportError; }
    QTableView* table() const { return m_table; }
    QSortFilterProxyModel* filteredRows() const { return m_filtered; }

    // "1 connection since Lumaret started · 512 B sent, 0 received · 1 blocked".
    static QString summaryText(const QList<NetworkLedger::Entry>& rows);
    // "0" for zero or less, "512 B" below 1000, a file size from 1000 on.
    static QString byteText(qint64 bytes);
    // The introduction and the how-to text above the table.
    static const QString& introText();
    static const QString& howToCheckText();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setRows(QList<NetworkLedger::Entry> rows);
    void updateState();
    void placeEmptyText();

    NetworkLedger& m_ledger;
    Clock& m_clock;
    quint64 m_revision = noRevision;
    std::optional<QString> m_exportError;
    QLabel* m_savedTo = nullptr;
    std::unique_ptr<Clock::Timer> m_refreshTimer;
    ExportFile::LocationChooser m_chooseLocation;

    NetworkLedgerModel* m_model;
    LedgerRowFilter* m_filtered;
    QTableView* m_table;
    QLabel* m_emptyText;
    QLineEdit* m_filter;
    QLabel* m_summary;
    QPushButton* m_copy;
    QPushButton* m_export;
    QPushButton* m_clear;
    DisclosureGroup* m_howTo;
};
