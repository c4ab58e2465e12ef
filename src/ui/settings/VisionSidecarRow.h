#pragma once

#include <QtWidgets/QWidget>

class LocalModelService;
class QLabel;
class QPushButton;
class QStackedLayout;
class SymbolLabel;

// The last row of the AI pane's "On this Mac" section: offers the runtime's image model, shows its
// download, its installation or why it failed. It keeps no state: it shows the runtime manager's
// state and its buttons only ask the manager to install. Absent (no space taken) while the image
// model is not offered.
class VisionSidecarRow final : public QWidget {
    Q_OBJECT

public:
    explicit VisionSidecarRow(LocalModelService& localModel, QWidget* parent = nullptr);

    // The size of the image model in gigabytes of 2^30 bytes with one fractional digit ("3.3").
    static QString sizeText(qint64 bytes);

private:
    void sync();

    LocalModelService& m_localModel;
    QStackedLayout* m_pages;
    QWidget* m_available;
    QLabel* m_description;
    QPushButton* m_download;
    QWidget* m_downloading;
    SymbolLabel* m_installed;
    QWidget* m_failed;
    SymbolLabel* m_failure;
    QPushButton* m_tryAgain;
};
