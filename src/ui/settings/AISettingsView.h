#pragma once

#include <QtWidgets/QWidget>

class AIOtherComputerGroup;
class AIOwnServiceGroup;
class AIPrivateCloudSection;
class AIThisMacSection;
class ElidedLabel;
class ExpandableRow;
class QLabel;
class QSlider;
class QSpinBox;
class SettingsViewModel;
class SymbolLabel;

// The AI tab of the settings window: where replies come from now ("Currently using"), the model on
// this computer, the private cloud (the headings of these three are stops of Tab that say what their
// group shows, as no control there does), a model on another computer or the user's own service (under
// "Advanced"), creativity and the reply-length limit, and the standing instructions. Every control
// writes its setting at once. While the pane is on screen the network browser runs; each time it
// comes on screen the model choices and the capability line are asked again and the group of the
// current source opens.
class AISettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit AISettingsView(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    // The two warnings the pane heads its groups with; the chat window and the title bar show the
    // same texts.
    static const QString& unencryptedNetworkWarning();
    static const QString& ownServiceWarning();
    // The private cloud section's footer, sealed or not yet (or for a build without a private cloud,
    // `configured` false), and the advanced section's footer (which names the private cloud only in
    // a build that has one).
    static QString privateCloudFooter(bool sealed, bool configured = true);
    static QString advancedFooter(bool privateCloud);

    bool showOtherComputer() const;
    bool showOwnKey() const;
    ExpandableRow* otherComputerRow() const { return m_otherComputer; }
    ExpandableRow* ownServiceRow() const { return m_ownService; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildResponseStyle();
    void syncSource();
    void syncResponseStyle();
    // Each state heading's description: what its group shows now.
    void syncHeadings();
    void appear();

    SettingsViewModel& m_viewModel;
    // The headings of the groups whose state no control says, and those groups.
    SymbolLabel* m_usingHeading = nullptr;
    SymbolLabel* m_thisComputerHeading = nullptr;
    SymbolLabel* m_privateCloudHeading = nullptr;
    QWidget* m_sourceBox = nullptr;
    AIThisMacSection* m_thisComputer = nullptr;
    AIPrivateCloudSection* m_privateCloud = nullptr;
    QLabel* m_thisComputerFooter = nullptr;
    QLabel* m_advancedFooter = nullptr;
    QLabel* m_sourceSymbol = nullptr;
    ElidedLabel* m_sourceModel = nullptr;
    QLabel* m_sourcePrivacy = nullptr;
    QLabel* m_privateCloudFooter = nullptr;
    ExpandableRow* m_otherComputer = nullptr;
    ExpandableRow* m_ownService = nullptr;
    QSlider* m_creativity = nullptr;
    QLabel* m_creativityValue = nullptr;
    QSpinBox* m_replyLength = nullptr;
    bool m_onScreen = false;
};
