#include "appstate/AppStateFixture.h"

#include "app/SettingsStore.h"
#include "appstate/SettingsViewModel.h"
#include "ui/settings/AIOwnServiceGroup.h"
#include "ui/settings/AbilitiesSettingsView.h"
#include "ui/shell/PasswordDialogPrompter.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/SecretField.h"

#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

// Qt's private platform accessibility, as QtGui exports it: Qt hands accessibility events on only
// while the platform says an assistive technology listens, which the offscreen platform's (Qt's
// default one) never says by itself. The test turns it on as the desktop's bridge does when a
// screen reader starts.
extern "C" {
void* lumaretTestPlatformAccessibility(const void* integration) __asm__("_ZNK20QPlatformIntegration13accessibilityEv");
void lumaretTestSetPlatformAccessibilityActive(void* accessibility,
                                               bool active) __asm__("_ZN22QPlatformAccessibility9setActiveEb");
}

namespace {

void setAccessibilityActive(bool active)
{
    // The offscreen platform keeps Qt's default accessibility, whose getter reads nothing of the
    // platform object.
    lumaretTestSetPlatformAccessibilityActive(lumaretTestPlatformAccessibility(nullptr), active);
}

// What leaves the process for the accessibility bus while it lives: the events the secret fields'
// filter hands on, recorded where the platform's bridge would take them, with every text they carry.
class Bus {
public:
    struct Event {
        QAccessible::Event type;
        QObject* object;
        QStringList texts;
    };

    Bus()
    {
        s_seen = &m_seen;
        setAccessibilityActive(true);
        QAccessible::installUpdateHandler(&record);
        SecretField::installAccessibility();
    }
    ~Bus()
    {
        // As the application runs: the filter in front of the platform's bridge.
        QAccessible::installUpdateHandler(nullptr);
        SecretField::installAccessibility();
        setAccessibilityActive(false);
        s_seen = nullptr;
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    const std::vector<Event>& seen() const { return m_seen; }

private:
    static void record(QAccessibleEvent* event)
    {
        if (!s_seen)
            return;
        Event seen{event->type(), event->object(), {}};
        if (auto* inserted = dynamic_cast<QAccessibleTextInsertEvent*>(event))
            seen.texts = {inserted->textInserted()};
        else if (auto* removed = dynamic_cast<QAccessibleTextRemoveEvent*>(event))
            seen.texts = {removed->textRemoved()};
        else if (auto* updated = dynamic_cast<QAccessibleTextUpdateEvent*>(event))
            seen.texts = {updated->textRemoved(), updated->textInserted()};
        else if (auto* value = dynamic_cast<QAccessibleValueChangeEvent*>(event))
            seen.texts = {value->value().toString()};
        s_seen->push_back(seen);
    }
    static inline std::vector<Event>* s_seen = nullptr;
    std::vector<Event> m_seen;
};

// What the field's accessible interface says, as a screen reader asks it.
struct Read {
    QAccessible::Role role = QAccessible::NoRole;
    bool password = false;
    QString name;
    QStringList otherTexts;  // description, help, accelerator
    QString value;
    QString text;            // the whole text through the text interface
    QStringList pieces;      // characters, words and lines around offsets
    bool editable = false;
};

Read read(QLineEdit& field)
{
    Read r;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&field);
    if (!iface)
        return r;
    r.role = iface->role();
    r.password = iface->state().passwordEdit;
    r.name = iface->text(QAccessible::Name);
    r.otherTexts = {iface->text(QAccessible::Description), iface->text(QAccessible::Help),
                    iface->text(QAccessible::Accelerator)};
    r.value = iface->text(QAccessible::Value);
    if (QAccessibleValueInterface* value = iface->valueInterface())
        r.otherTexts.append(value->currentValue().toString());
    r.editable = iface->editableTextInterface() != nullptr;
    if (QAccessibleTextInterface* text = iface->textInterface()) {
        const int count = text->characterCount();
        r.text = text->text(0, count);
        int start = 0;
        int end = 0;
        for (const QAccessible::TextBoundaryType boundary :
             {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary}) {
            r.pieces.append(text->textAtOffset(0, boundary, &start, &end));
            r.pieces.append(text->textAtOffset(-2, boundary, &start, &end));
            r.pieces.append(text->textBeforeOffset(count, boundary, &start, &end));
            r.pieces.append(text->textAfterOffset(0, boundary, &start, &end));
        }
    }
    return r;
}

// What was typed into each field, and what each leaves the field with.
const QStringList typed{u"secret9"_s, u"Zq"_s, u"hunter2"_s, u"pass"_s};
QString dots(qsizetype n)
{
    return QString(n, QChar(0x2022));
}

// Types into the field, takes a character back, pastes, selects all and deletes it, and has the
// text set and replaced as the views do (a stored key read back): reading the interface after the
// typing and at the end.
void typeAndRemove(QLineEdit& field, Read& afterTyping, Read& atEnd)
{
    field.setFocus();
    QTest::keyClicks(&field, u"secret9"_s);
    afterTyping = read(field);
    QTest::keyClick(&field, Qt::Key_Backspace);
    QGuiApplication::clipboard()->setText(u"Zq"_s);
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_Delete);
    field.setText(u"hunter2"_s);
    field.setText(u"pass"_s);
    atEnd = read(field);
    QGuiApplication::clipboard()->clear();
}

class SecretFieldsTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        build();
        viewModel = std::make_unique<SettingsViewModel>(*state);
    }
    void TearDown() override
    {
        viewModel.reset();
        AppStateFixture::TearDown();
    }

    std::unique_ptr<SettingsViewModel> viewModel;
};

struct Place {
    const char* what;
    // Shows the field where the user meets it, runs `use` on it and the name it should read with,
    // and closes it again.
    std::function<void(SettingsViewModel&, const std::function<void(QLineEdit&, const QString&)>&)> open;
};

const Place places[] = {
    {"the unlock prompt's password",
     [](SettingsViewModel&, const auto& use) {
         PasswordDialogPrompter prompter;
         QByteArray password;
         bool reached = false;
         QTimer::singleShot(0, [&] {
             auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
             QLineEdit* field = dialog ? dialog->findChild<QLineEdit*>() : nullptr;
             if (field) {
                 reached = true;
                 use(*field, dialog->labelText());
             }
             if (dialog)
                 dialog->reject();
         });
         EXPECT_EQ(prompter.askPassword(u"unlock Lumaret"_s, u"Password: "_s, password),
                   PasswordPrompter::Answer::cancelled);
         EXPECT_TRUE(reached) << "the prompt shows a line edit";
     }},
    {"the search service's key",
     [](SettingsViewModel& viewModel, const auto& use) {
         viewModel.appState().settings().setWebAccessEnabled(true);
         AbilitiesSettingsView pane(viewModel);
         pane.show();
         pane.findChild<QAbstractButton*>(u"searchKeyDisclosure"_s)->click();
         use(*pane.findChild<QLineEdit*>(u"searchKeyField"_s), u"Brave Search API key"_s);
     }},
    {"your own AI service's key",
     [](SettingsViewModel& viewModel, const auto& use) {
         AIOwnServiceGroup group(viewModel);
         group.show();
         use(*group.findChild<QLineEdit*>(u"ownServiceKey"_s), u"API key"_s);
     }},
};

// No character typed into a secret field leaves through accessibility: each text event carries one
// bullet per character (typed, taken back, pasted, selected and deleted, set and replaced), and the
// field's interface reads bullets as its text and value, in whole and in part, while it reads as a
// password field named by its label.
TEST_F(SecretFieldsTest, NothingTypedReachesTheAccessibilityBusOnlyOneBulletPerCharacter)
{
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        Bus bus;
        QLineEdit* seenField = nullptr;
        Read afterTyping;
        Read atEnd;
        QString expectedName;
        place.open(*viewModel, [&](QLineEdit& field, const QString& name) {
            seenField = &field;
            expectedName = name;
            typeAndRemove(field, afterTyping, atEnd);
        });
        ASSERT_NE(seenField, nullptr);

        // The field's text events, in order: seven keys, Backspace, the paste, the deletion of all
        // eight, the text set into the empty field, and its replacement.
        std::vector<std::pair<QAccessible::Event, QStringList>> textEvents;
        for (const Bus::Event& event : bus.seen()) {
            for (const QString& text : event.texts) {
                for (const QString& secret : typed)
                    EXPECT_FALSE(text.contains(secret)) << "an event carries what was typed: " << text.toStdString();
            }
            // (Qt also tells of an empty text set into the empty field, as the panes do at their showing.)
            if (event.object == seenField && !event.texts.join(QString()).isEmpty())
                textEvents.emplace_back(event.type, event.texts);
        }
        std::vector<std::pair<QAccessible::Event, QStringList>> expected(7, {QAccessible::TextInserted, {dots(1)}});
        expected.push_back({QAccessible::TextRemoved, {dots(1)}});
        expected.push_back({QAccessible::TextInserted, {dots(2)}});
        expected.push_back({QAccessible::TextRemoved, {dots(8)}});
        expected.push_back({QAccessible::TextInserted, {dots(7)}});
        expected.push_back({QAccessible::TextUpdated, {dots(7), dots(4)}});
        EXPECT_EQ(textEvents, expected);

        for (const auto& [when, r, length] :
             {std::tuple{"after typing", afterTyping, 7}, std::tuple{"at the end", atEnd, 4}}) {
            SCOPED_TRACE(when);
            EXPECT_EQ(r.role, QAccessible::EditableText);
            EXPECT_TRUE(r.password) << "read as a password field";
            EXPECT_TRUE(r.editable);
            EXPECT_FALSE(expectedName.isEmpty());
            EXPECT_EQ(r.name, expectedName);
            EXPECT_EQ(r.value, dots(length));
            EXPECT_EQ(r.text, dots(length));
            ASSERT_EQ(r.pieces.size(), 12);
            EXPECT_EQ(r.pieces.at(0), dots(1)) << "the first character";
            EXPECT_EQ(r.pieces.at(8), dots(length)) << "the line";
            for (const QString& text : r.otherTexts + r.pieces) {
                for (const QString& secret : typed)
                    EXPECT_FALSE(text.contains(secret)) << text.toStdString();
                EXPECT_TRUE(text.count(QChar(0x2022)) == text.size() || !text.contains(QChar(0x2022)))
                    << text.toStdString();
            }
        }
    }
}

// A plain line edit masked by whoever made it, in any of the masking echo modes, is a secret field
// too: its interface and events carry bullets. An ordinary one is read as Qt reads it.
TEST_F(SecretFieldsTest, EveryMaskedLineEditIsASecretFieldAndOrdinaryOnesKeepTheirText)
{
    Bus bus;
    for (const QLineEdit::EchoMode mode : {QLineEdit::Password, QLineEdit::PasswordEchoOnEdit, QLineEdit::NoEcho}) {
        SCOPED_TRACE(int(mode));
        QLineEdit field;
        field.setEchoMode(mode);
        field.show();
        field.setFocus();
        QTest::keyClicks(&field, u"hunter2"_s);
        ASSERT_EQ(field.text(), u"hunter2"_s);
        EXPECT_EQ(read(field).text, dots(7));
        EXPECT_EQ(read(field).value, dots(7));
        for (const Bus::Event& event : bus.seen()) {
            for (const QString& text : event.texts)
                EXPECT_FALSE(text.contains(u'h') || text.contains(u'2')) << text.toStdString();
        }
    }

    QLineEdit ordinary;
    ordinary.show();
    ordinary.setFocus();
    QTest::keyClicks(&ordinary, u"plain"_s);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&ordinary);
    ASSERT_NE(iface, nullptr);
    EXPECT_FALSE(iface->state().passwordEdit);
    ASSERT_NE(iface->textInterface(), nullptr);
    EXPECT_EQ(iface->textInterface()->text(0, 5), u"plain"_s);
    EXPECT_EQ(iface->text(QAccessible::Value), u"plain"_s);
    QString inserted;
    for (const Bus::Event& event : bus.seen()) {
        if (event.object == &ordinary && event.type == QAccessible::TextInserted)
            inserted += event.texts.value(0);
    }
    EXPECT_EQ(inserted, u"plain"_s) << "an ordinary field's typing goes out as it is";
}

// A screen reader splits a field's text by its attribute runs and reads each run's text: every field
// answers with runs that hold their offset, so the pieces give back the whole text (a run of no
// length at each offset lost the last character: "walk-mode selected." for "walk-model").
TEST_F(SecretFieldsTest, AFieldsAttributeRunsGiveBackItsWholeText)
{
    AccessibleControls::install();
    QLineEdit plain(u"walk-model"_s);
    QLineEdit secret(u"hunter2"_s);
    secret.setEchoMode(QLineEdit::Password);
    QSpinBox number;
    number.setRange(0, 100000);
    number.setValue(1024);
    const struct {
        const char* name;
        QWidget* widget;
        QString heard;
    } fields[] = {
        {"plain field", &plain, u"walk-model"_s},
        {"secret field", &secret, dots(7)},
        {"spin box", &number, u"1024"_s},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        field.widget->show();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field.widget);
        ASSERT_NE(iface, nullptr);
        QAccessibleTextInterface* text = iface->textInterface();
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(text->characterCount(), field.heard.size());
        QString joined;
        for (int offset = 0; offset < text->characterCount();) {
            int start = -1;
            int end = -1;
            text->attributes(offset, &start, &end);
            ASSERT_LE(start, offset);
            ASSERT_GT(end, offset) << "the run at " << offset << " ends at " << end;
            joined += text->text(offset, end);
            offset = end;
        }
        EXPECT_EQ(joined, field.heard);
    }
}

}  // namespace
