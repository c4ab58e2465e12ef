#include "appstate/AppStateFixture.h"

#include "app/SettingsStore.h"
#include "appstate/OnboardingViewModel.h"
#include "appstate/SettingsViewModel.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/AIRequestRouter.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/privacy/DisclosureGroup.h"
#include "ui/privacy/ProofPanelView.h"
#include "ui/settings/AbilitiesSettingsView.h"
#include "ui/settings/AISettingsView.h"
#include "ui/settings/PrivacySettingsView.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <functional>

using namespace Qt::StringLiterals;
using Page = OnboardingViewModel::Page;

namespace {

// Every text a user can read in `widget`: its labels that are shown.
QString shownTexts(const QWidget& widget)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&widget) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts.join(u'\n');
}

// The views that describe the private cloud, over a test-host state whose build has a private cloud
// configured or not (the router's setting, which the views read).
class PrivateCloudTextsTest : public TestSupport::AppStateFixture {
protected:
    void open(bool privateCloud)
    {
        views.clear();
        viewModel.reset();
        buildTestHost();
        state->router().setPrivateCloudPinsConfigured(privateCloud);
        state->settings().setHostedRelayEncrypted(false);
        viewModel = std::make_unique<SettingsViewModel>(*state);
    }
    void TearDown() override
    {
        views.clear();
        viewModel.reset();
        AppStateFixture::TearDown();
    }
    template <typename T>
    T& keep(std::unique_ptr<T> view)
    {
        T& kept = *view;
        view->resize(640, 900);
        view->show();
        views.push_back(std::move(view));
        return kept;
    }

public:
    // The texts of each view, read by the table below.
    // The Privacy pane with "What each party can see" open.
    QString privacyPane()
    {
        auto& pane = keep(std::make_unique<PrivacySettingsView>(*viewModel));
        pane.findChild<QToolButton*>(u"partiesToggle"_s)->click();
        return shownTexts(pane);
    }
    // The proof panel as the Privacy pane opens it, with "How to check this yourself" open.
    QString proofPanel()
    {
        auto& pane = keep(std::make_unique<PrivacySettingsView>(*viewModel));
        pane.findChild<QPushButton*>(u"proof"_s)->click();
        auto* panel = qobject_cast<ProofPanelView*>(pane.presentedSheet());
        if (!panel)
            throw std::logic_error("the Proof button opened no proof panel");
        panel->findChild<DisclosureGroup*>()->setExpanded(true);
        return shownTexts(*panel);
    }
    // The welcome's "Your data" page.
    QString welcomeYourData()
    {
        auto* model = new OnboardingViewModel(*state, std::make_shared<FakeServiceBrowserBackend>());
        auto& view = keep(std::make_unique<OnboardingView>(*model));
        model->setParent(&view);
        model->setPage(Page::privacy);
        return shownTexts(*view.currentPage());
    }
    // The AI pane: its private-cloud card (title, the line under it, the section's footer) and the rest.
    QString aiPane() { return shownTexts(keep(std::make_unique<AISettingsView>(*viewModel))); }
    // The Abilities pane, whose memory section says where notes go.
    QString abilitiesPane() { return shownTexts(keep(std::make_unique<AbilitiesSettingsView>(*viewModel))); }

protected:
    std::unique_ptr<SettingsViewModel> viewModel;
    std::vector<std::unique_ptr<QWidget>> views;
};

}  // namespace

// A build with a private cloud describes it as written. A build without one says so once in each
// view, where the private cloud would be described, and describes only what it does: no sealed
// server, no operator of one, no hardware proof to re-check.
TEST_F(PrivateCloudTextsTest, EachViewDescribesThePrivateCloudOnlyWhereTheBuildHasOne)
{
    struct Case {
        const char* view;
        std::function<QString(PrivateCloudTextsTest&)> texts;
        QStringList withCloud;     // shown with a private cloud configured
        QStringList withoutCloud;  // shown without one
        QStringList never;         // never shown without one
        bool saysItHasNone = true;  // the view is where a build without one says so
    };
    const QList<Case> cases{
        {"Privacy pane", &PrivateCloudTextsTest::privacyPane,
         {u"Venice sees nothing while chat runs on this computer or your network."_s,
          u"A Private cloud turn hides the words, not the fact."_s, u"the sealed server on Private Cloud"_s,
          u"and in Private cloud mode the sealed server."_s, u"the sealed server of Private cloud"_s,
          u"When a Private cloud turn goes through Zaravel's relay"_s,
          u"Our relay knows this install by a random number"_s},
         {u"This build has no private cloud service configured, so no chat goes to Zaravel's relay."_s,
          u"Lumaret sends no number that identifies this install: nothing this build reaches knows it by one."_s,
          u"its text goes only where your replies come from: a model on this computer or your network, or a service "
          u"you added."_s,
          u"where that model ran: this computer, a computer on your network, or an AI service you added."_s},
         {u"Venice"_s, u"sealed server"_s, u"Private cloud"_s, u"Private Cloud"_s, u"hardware proof"_s,
          u"in either mode"_s, u"a random number for our relay"_s, u"knows this install"_s}},
        {"Proof panel", &PrivateCloudTextsTest::proofPanel,
         {u"Where an answer came from Private cloud, the row carries the hardware proof"_s, u"REPORTDATA"_s,
          u"Press Export below"_s, u"Two checks, and neither one asks you to trust Zaravel."_s},
         {u"This build has no private cloud, so no answer here comes with a hardware proof"_s,
          u"One check, and it does not ask you to trust Zaravel."_s, u"mitmproxy --mode transparent"_s},
         {u"REPORTDATA"_s, u"MRTD"_s, u"TDX"_s, u"Press Export"_s, u"encrypted path"_s, u"sealed"_s,
          u"Private cloud"_s, u"2. "_s}},
        {"welcome, Your data", &PrivateCloudTextsTest::welcomeYourData,
         {u"a model on this computer or your network, the sealed server on Private Cloud, or a service you add."_s,
          u"and Private cloud runs on a sealed server whose hardware this computer checks before it sends anything."_s},
         {u"A chat goes only to the AI that answers it: a model on this computer or your network, or a service you "
          u"add."_s,
          u"this build has no private cloud."_s},
         {u"sealed server"_s, u"Private cloud"_s, u"Private Cloud"_s, u"Two modes"_s}},
        {"AI pane", &PrivateCloudTextsTest::aiPane,
         {u"Not sealed yet"_s, u"Private cloud runs on a sealed server."_s,
          u"It is sent with every reply, Private cloud included."_s, u"Use our inference or yours."_s},
         {u"Not available\nThis build has no private cloud service configured."_s, u"It is sent with every reply. "_s},
         {u"Not sealed yet"_s, u"sealed server"_s, u"sends no chat to a private cloud"_s, u"Private cloud included"_s,
          u"our inference"_s}},
        {"Abilities pane", &PrivateCloudTextsTest::abilitiesPane,
         {u"never to our relay or a service you added."_s},
         {u"never to a service you added."_s},
         {u"our relay"_s, u"Private cloud"_s},
         false},
    };
    for (const bool privateCloud : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.view) + (privateCloud ? ", with a private cloud" : ", without one"));
            open(privateCloud);
            const QString text = c.texts(*this);
            for (const QString& part : privateCloud ? c.withCloud : c.withoutCloud)
                EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\nin:\n" << text.toStdString();
            if (!privateCloud) {
                for (const QString& part : c.never)
                    EXPECT_FALSE(text.contains(part)) << part.toStdString() << "\nin:\n" << text.toStdString();
            }
            // Said once, where the private cloud would be described; never in a build that has one.
            EXPECT_EQ(text.count(u"no private cloud"_s, Qt::CaseInsensitive), privateCloud || !c.saysItHasNone ? 0 : 1)
                << text.toStdString();
        }
    }
}
