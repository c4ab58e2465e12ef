#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <optional>

class ActivitySpinner;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsViewModel;
class SymbolLabel;

// The content of the AI pane's "Your own AI service" group: the service's address and model (the
// settings themselves, written on every keystroke), its API key (kept in the keychain only by an
// explicit action and shown masked, never in full), the key buttons and the connection test with
// its outcome. An address that would carry the key over plain http off this computer and the local
// network is refused, and the group says why under the address.
class AIOwnServiceGroup final : public QWidget {
    Q_OBJECT

public:
    explicit AIOwnServiceGroup(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    // Why an address is refused for the user's own service; nothing when it may be used (or is
    // not an http address at all, which the connection test reports).
    static std::optional<QString> insecureAddressReason(const QString& address);

private:
    void syncAddress();
    void syncKey();
    void syncTest();

    SettingsViewModel& m_viewModel;
    QLineEdit* m_address;
    QLabel* m_addressRefusal;
    QLineEdit* m_model;
    QLineEdit* m_key;
    QPushButton* m_clearKey;
    QLabel* m_keyFailure;
    QPushButton* m_test;
    ActivitySpinner* m_testing;
    SymbolLabel* m_outcome;
};
