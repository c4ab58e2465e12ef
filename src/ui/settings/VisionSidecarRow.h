#pragma once

#include <QtWidgets/QWidget>

class LocalModelService;
class QBoxLayout;
class QLabel;
class QPushButton;
class SymbolLabel;

// The last row of the AI pane's "On this computer" section: offers the runtime's image model, shows its
// download, its installation or why it failed. It keeps no state: it shows the runtime manager's
// state and its button only asks the manager to install. One button downloads and tries again: it
// stays where it is through the download and keeps the keyboard, busy, and what came of the download
// is said once as it ends. Absent (no space taken) while the image model is not offered.
class VisionSidecarRow final : public QWidget {
    Q_OBJECT

public:
    explicit VisionSidecarRow(LocalModelService& localModel, QWidget* parent = nullptr);

    // The size of the image model in gigabytes of 2^30 bytes with one fractional digit ("3.3").
    static QString sizeText(qint64 bytes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void install();
    void sync();

    LocalModelService& m_localModel;
    QBoxLayout* m_line;
    QWidget* m_available;
    QLabel* m_title;
    QLabel* m_description;
    QWidget* m_downloading;
    QLabel* m_downloadingText;
    SymbolLabel* m_installed;
    SymbolLabel* m_failure;
    QPushButton* m_button;
};
