#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLabel;
class QVBoxLayout;
class SettingsViewModel;

// The "What it can do right now" group of the Abilities pane: one row per ability in the
// catalogue's order, each with a filled check when it can run now or a dashed circle when it
// cannot, its name with an "asks first" badge where it needs approval, and a line that says what
// it does, why it cannot run, or what it needs. While replies go to the private cloud, which is
// offered no abilities, a lock note heads the list and every row says so.
class AbilityListSection final : public QWidget {
    Q_OBJECT

public:
    // What one row shows.
    struct Row {
        QString name;         // the ability's identity
        QString displayName;
        bool ready = false;   // the filled check; otherwise the dashed circle
        QString detail;
        bool asksFirst = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    static QString privateCloudToolsNote();

    explicit AbilityListSection(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    // Reads every row afresh from the abilities, the settings and where replies go.
    void refresh();
    bool toolsCanRunHere() const;
    const QList<Row>& rows() const { return m_rows; }
    QLabel& privateCloudNote() const { return *m_privateCloudNote; }

private:
    QList<Row> currentRows() const;
    QWidget* rowWidget(const Row& row);

    SettingsViewModel& m_viewModel;
    QList<Row> m_rows;
    QLabel* m_privateCloudNote = nullptr;
    QWidget* m_noteRow = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
};
