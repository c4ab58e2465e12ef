/*
 * Edits the address, model and key of a service the user runs, and tests the connection to it. The
 * address and model are written straight into the settings store, while the key goes to a draft in
 * the view model and is stored by a separate step: a save, a clear or a test. Changes come back as
 * signals to the sync methods, which write into a field only when its text differs. The
 * constructor fills the fields, connects them and then runs each sync method once, since refusal,
 * key state and test outcome have no other first drawing.
 */
#include "ui/settings/AIOwnServiceGroup.h"

#include "app/ProviderError.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "providers/AIConfiguration.h"
#include "support/Constants.h"
#include "ui/settings/AISettingsView.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/setup/ActivitySpinner.h"
#include "ui/style/BusyButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SecretField.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// The input hints suit an address. A field for other text has to replace them, as the model field
// does.
QLineEdit* field(const QString& name, const QString& placeholder)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    // No completion or correction of what is typed.
    edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhUrlCharactersOnly);
    return edit;
}

// Adds only the leading stretch. The caller adds its widgets and then a closing stretch; without
// that second one they would sit at the right edge instead of the centre.
QHBoxLayout* centredLine(QVBoxLayout* column)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addStretch(1);
    column->addLayout(line);
    return line;
}

}  // namespace

AIOwnServiceGroup::AIOwnServiceGroup(SettingsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(u"aiOwnServiceGroup"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* warning = new SymbolLabel(u"exclamationmark.shield"_s, AISettingsView::ownServiceWarning(),
                                    SymbolLabel::Tone::warning);
    warning->setObjectName(u"ownServiceWarning"_s);
    column->addWidget(warning);
    column->addWidget(SettingsSection::caption(QString::fromUtf16(Constants::displayName)
                                               + u" does not send it your screen text, memory notes or images you attach."_s));

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_address = field(u"ownServiceAddress"_s, u"https://your-server/v1"_s);
    m_model = field(u"ownServiceModel"_s, u"model-name"_s);
    // Replaces the whole set of hints given by field(), which drops the limit to URL characters: a
    // model name is not an address.
    m_model->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_key = new SecretField;
    m_key->setObjectName(u"ownServiceKey"_s);
    m_addressRefusal = SettingsSection::caption({}, true);
    m_addressRefusal->setObjectName(u"ownServiceAddressRefusal"_s);
    auto* addressColumn = new QVBoxLayout;
    addressColumn->setSpacing(3);
    addressColumn->addWidget(m_address);
    addressColumn->addWidget(m_addressRefusal);
    // A row made of a layout gets no buddy from the form: the label names the field itself.
    auto* addressLabel = new QLabel(u"Service address"_s);
    addressLabel->setBuddy(m_address);
    form->addRow(addressLabel, addressColumn);
    form->addRow(u"Model"_s, m_model);
    form->addRow(u"API key"_s, m_key);
    column->addLayout(form);

    QHBoxLayout* keyButtons = centredLine(column);
    auto* save = new QPushButton(u"Save Key to Keyring"_s);
    save->setObjectName(u"saveAPIKey"_s);
    m_clearKey = new QPushButton(u"Clear API Key"_s);
    m_clearKey->setObjectName(u"clearAPIKey"_s);
    keyButtons->addWidget(save);
    keyButtons->addWidget(m_clearKey);
    keyButtons->addStretch(1);
    // The failure has a line of its own under the buttons and starts hidden; syncKey() shows it
    // only while the view model has a failure to report.
    m_keyFailure = SettingsSection::caption({}, true);
    m_keyFailure->setObjectName(u"apiKeyFailure"_s);
    m_keyFailure->hide();
    column->addWidget(m_keyFailure);
    column->addWidget(SettingsSection::caption(u"Kept in your keyring and only ever sent to the service above."_s));

    // The outcome takes the rest of the line, so a long message wraps beside the button.
    auto* testLine = new QHBoxLayout;
    testLine->setSpacing(8);
    column->addLayout(testLine);
    m_test = new QPushButton(u"Test Connection"_s);
    m_test->setObjectName(u"testConnection"_s);
    m_testing = new ActivitySpinner(12);
    m_testing->setObjectName(u"connectionTesting"_s);
    m_outcome = new SymbolLabel(u"checkmark.circle.fill"_s, {}, SymbolLabel::Tone::success);
    m_outcome->setObjectName(u"connectionOutcome"_s);
    testLine->addWidget(m_test);
    testLine->addWidget(m_testing);
    testLine->addWidget(m_outcome, 1);

    SettingsStore& settings = m_viewModel.appState().settings();
    m_address->setText(settings.baseURLString());
    m_model->setText(settings.model());
    m_key->setText(m_viewModel.apiKeyDraft());
    // These three connections use textEdited, which setText() does not emit. A value put into a
    // field by the code below is therefore not written back as if it had been typed.
    connect(m_address, &QLineEdit::textEdited, &settings, &SettingsStore::setBaseURLString);
    connect(m_model, &QLineEdit::textEdited, &settings, &SettingsStore::setModel);
    connect(m_key, &QLineEdit::textEdited, &m_viewModel, &SettingsViewModel::setAPIKeyDraft);
    connect(&settings, &SettingsStore::baseURLStringChanged, this, &AIOwnServiceGroup::syncAddress);
    // The comparison leaves the field alone when the change came from typing in it; setting the
    // same text again would move the cursor to the end.
    connect(&settings, &SettingsStore::modelChanged, this, [this] {
        if (m_model->text() != m_viewModel.appState().settings().model())
            m_model->setText(m_viewModel.appState().settings().model());
    });
    connect(&m_viewModel, &SettingsViewModel::apiKeyDraftChanged, this, &AIOwnServiceGroup::syncKey);
    connect(&m_viewModel, &SettingsViewModel::apiKeyStoredChanged, this, &AIOwnServiceGroup::syncKey);
    // A key that could not be saved is said once, as the sentence appears under the field.
    connect(&m_viewModel, &SettingsViewModel::apiKeyFailureChanged, this, [this] {
        // The label gets its sentence and becomes visible first, so the announcement is made for a
        // label that already shows it.
        syncKey();
        ScreenReaderAnnouncer::announce(m_keyFailure, m_viewModel.apiKeyFailure());
    });
    connect(&m_viewModel, &SettingsViewModel::connectionTestChanged, this, &AIOwnServiceGroup::syncTest);

    connect(save, &QPushButton::clicked, &m_viewModel, &SettingsViewModel::saveAPIKey);
    // Clearing is saving an empty draft. The draft has to be emptied first, because saveAPIKey()
    // is handed no key; in the other order, a key still in the field would be what gets saved.
    connect(m_clearKey, &QPushButton::clicked, this, [this] {
        m_viewModel.setAPIKeyDraft(QString());
        m_viewModel.saveAPIKey();
    });
    // The view model marks the test as running and stores the typed key (or removes the stored
    // one for an empty field) before the test starts.
    // The button keeps the keyboard while the test runs, and what came of it is heard once.
    connect(&BusyButton::of(*m_test), &BusyButton::started, &m_viewModel, &SettingsViewModel::testConnection);

    syncAddress();
    syncKey();
    syncTest();
}

// Runs the address through the same validation a configuration uses and keeps just one result, the
// refusal of an insecure address. Other provider errors end as no reason here, so a half-typed
// address does not bring up this sentence. Blank text returns before any validation.
std::optional<QString> AIOwnServiceGroup::insecureAddressReason(const QString& address)
{
    if (address.trimmed().isEmpty())
        return std::nullopt;
    // Only the address is set, as this throwaway configuration exists just to be validated; the
    // returned URL is not used, only the exception matters.
    AIConfiguration configuration;
    configuration.baseURLString = address;
    try {
        configuration.validatedBaseURL();
    } catch (const ProviderError& error) {
        if (error.kind() == ProviderError::Kind::insecureBaseURL) {
            // The validator's own message comes first, then a space and the sentence about the
            // key, so the two read as one text.
            return error.message() + u" "_s + QString::fromUtf16(Constants::displayName)
                + u" never sends your API key over plain http to a server outside this computer and your network."_s;
        }
    }
    return std::nullopt;
}

// Runs on every keystroke through the store's signal, so the refusal appears and goes while the
// address is being typed.
void AIOwnServiceGroup::syncAddress()
{
    const QString address = m_viewModel.appState().settings().baseURLString();
    if (m_address->text() != address)
        m_address->setText(address);
    const std::optional<QString> refusal = insecureAddressReason(address);
    m_addressRefusal->setText(refusal.value_or(QString()));
    m_addressRefusal->setVisible(refusal.has_value());
}

void AIOwnServiceGroup::syncKey()
{
    if (m_key->text() != m_viewModel.apiKeyDraft())
        m_key->setText(m_viewModel.apiKeyDraft());
    // The eight dots are a fixed text and say nothing about the length of the stored key. A
    // placeholder is seen only while the field is empty, so a typed draft hides it.
    m_key->setPlaceholderText(m_viewModel.apiKeyStored() ? u"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored in keyring)"_s
                                                         : u"Required"_s);
    // Disabled only when there is neither a stored key nor a draft. A typed key that was never
    // saved can be cleared too.
    m_clearKey->setEnabled(m_viewModel.apiKeyStored() || !m_viewModel.apiKeyDraft().isEmpty());
    m_keyFailure->setText(m_viewModel.apiKeyFailure());
    m_keyFailure->setVisible(!m_viewModel.apiKeyFailure().isEmpty());
}

// Draws the four states of the test and keeps the button's busy state in step with them. The
// outcome label is reused, so symbol, tone and text are all set again for each result; a success
// after a failure would otherwise keep the warning look.
void AIOwnServiceGroup::syncTest()
{
    using Kind = SettingsViewModel::ConnectionTestState::Kind;
    const SettingsViewModel::ConnectionTestState& test = m_viewModel.connectionTest();
    BusyButton& busy = BusyButton::of(*m_test);
    // Set ahead of the switch because two of its cases return early, and the spinner has to be
    // right in those as well.
    m_testing->setVisible(test.kind == Kind::testing);
    switch (test.kind) {
    case Kind::idle:
        m_outcome->hide();
        // Back at idle there is no result to tell, so the busy state ends with empty text.
        busy.finish({});
        return;
    case Kind::testing:
        m_outcome->hide();
        // A press on the button may have made it busy already; it is started here only if the test
        // began without that.
        if (!busy.isBusy())
            busy.start(u"Testing the connection\u2026"_s);
        return;
    case Kind::success:
        m_outcome->setSymbol(u"checkmark.circle.fill"_s);
        m_outcome->setTone(SymbolLabel::Tone::success);
        m_outcome->setText(u"Connected"_s);
        break;
    case Kind::failure:
        m_outcome->setSymbol(u"xmark.circle.fill"_s);
        m_outcome->setTone(SymbolLabel::Tone::warning);
        m_outcome->setText(test.message);
        break;
    }
    // The idle and testing cases have returned by now, so the label is shown only with a finished
    // result in it.
    m_outcome->show();
    // Said once, as the test that was running ends.
    if (busy.isBusy())
        busy.finish(m_outcome->text());
}
