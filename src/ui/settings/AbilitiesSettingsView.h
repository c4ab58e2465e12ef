#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>

class AbilityListSection;
class MemoryNotesSection;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class SettingsViewModel;

// The Abilities tab of the settings window, one scrolling form of six groups: the master switch;
// the memory notes; web access with the user's own search key; reading the screen with the
// screen-capture permission; desktop actions; and the list of abilities with whether each can run
// now. Every switch writes its setting at once; the notes, the key and the permission go through
// their services, reached through the view model's application state. The pane keeps only what is
// being typed and the state of a key check; everything else is read from the services and follows
// their changes.
class AbilitiesSettingsView final : public QWidget {
    Q_OBJECT

public:
    // The state of the check of the user's own search key.
    struct KeyStatus {
        enum class Kind { none, verifying, verified, failed };
        Kind kind = Kind::none;
        QString message;  // failed only
        static KeyStatus failed(QString message) { return {Kind::failed, std::move(message)}; }
        friend bool operator==(const KeyStatus&, const KeyStatus&) = default;
    };

    // Opens the search service's page where a key is made.
    static constexpr const char* searchKeyPage = "https://brave.com/search/api/";

    explicit AbilitiesSettingsView(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    const KeyStatus& keyStatus() const { return m_keyStatus; }
    QString searchKeyDraft() const;
    MemoryNotesSection& memorySection() const { return *m_memory; }
    AbilityListSection& abilityList() const { return *m_abilities; }

    // Reads the stored search key into the field and sets the key state from it; runs each time the
    // pane is shown.
    void loadSearchKeyState();
    // Checks the typed key with one real search and stores it when it passes; the field keeps what
    // was typed, whatever the outcome.
    void saveAndVerifySearchKey();
    // Whether the screen-capture permission block shows.
    bool showsScreenWarning() const;

    // Replaces how links are opened (tests); by default the desktop's browser.
    void setLinkOpener(std::function<bool(const QString&)> opener) { m_openLink = std::move(opener); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildMasterSection();
    QWidget* buildWebSection();
    QWidget* buildScreenSection();
    QWidget* buildActionsSection();
    void setKeyStatus(const KeyStatus& status);
    void syncSwitches();
    void syncWeb();
    void syncKeyStatus();
    void syncScreen();

    SettingsViewModel& m_viewModel;
    KeyStatus m_keyStatus;
    std::function<bool(const QString&)> m_openLink;

    QCheckBox* m_abilitiesSwitch = nullptr;
    MemoryNotesSection* m_memory = nullptr;

    QCheckBox* m_webSwitch = nullptr;
    QWidget* m_webDetails = nullptr;
    QWidget* m_ownKeyLine = nullptr;
    QLabel* m_includedSearchLine = nullptr;
    QAbstractButton* m_keyDisclosure = nullptr;
    QWidget* m_keyContent = nullptr;
    QLineEdit* m_keyField = nullptr;
    QPushButton* m_saveKey = nullptr;
    QProgressBar* m_keyProgress = nullptr;
    QLabel* m_keyStatusSymbol = nullptr;
    QLabel* m_keyStatusText = nullptr;

    QCheckBox* m_screenSwitch = nullptr;
    QWidget* m_screenWarning = nullptr;
    QLabel* m_screenWarningTitle = nullptr;
    QPushButton* m_allowScreenRecording = nullptr;
    QLabel* m_screenWarningText = nullptr;
    QWidget* m_restartRow = nullptr;
    QPushButton* m_quitAndReopen = nullptr;
    QPushButton* m_openScreenSettings = nullptr;

    QCheckBox* m_actionsSwitch = nullptr;
    AbilityListSection* m_abilities = nullptr;
};
