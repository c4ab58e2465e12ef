/*
 * Lays out a static page: a header over a column of symbol-and-text rows. Its texts are chosen
 * once, at construction, by whether the build has a private cloud. Two of them come from static
 * functions that can be called without a page.
 */
#include "ui/onboarding/OnboardingPrivacyPage.h"

#include "ui/onboarding/OnboardingPageBlocks.h"

#include <QtWidgets/QBoxLayout>

using namespace Qt::StringLiterals;
namespace Blocks = OnboardingPageBlocks;

QString OnboardingPrivacyPage::whereChatsGoText(bool privateCloud)
{
    // Only the middle part varies. The last sentence carries its own leading space, so both
    // variants must end in a full stop without a space after it.
    return u"A chat goes only to the AI that answers it: a model on this computer or your network, "_s
        + (privateCloud ? u"the sealed server on Private Cloud, or a service you add."_s : u"or a service you add."_s)
        + u" A web search shows you its exact words first unless you allow searches for that chat."_s;
}

QString OnboardingPrivacyPage::replyModesText(bool privateCloud)
{
    // Shared by both variants below and appended last, hence the leading space.
    const QString ghost = u" Ghost mode, the ghost button on the composer, is a chat that is written to no file unless "
                          u"you keep it."_s;
    // A build without a private cloud says so here, once, where the modes are described.
    if (!privateCloud)
        return u"Replies come from a model on this computer or your network, or from a service you add; this build has "
               u"no private cloud."_s
            + ghost;
    return u"Two modes, one choice for the whole app: Local uses a model on this computer or your network, and Private "
           u"cloud runs on a sealed server whose hardware this computer checks before it sends anything."_s
        + ghost;
}

OnboardingPrivacyPage::OnboardingPrivacyPage(bool privateCloud, QWidget* parent) : QWidget(parent)
{
    setObjectName(u"privacyPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    // pageHeader() also marks the title and subtitle, so spokenPage() can say them first.
    layout->addWidget(Blocks::pageHeader(u"Your data"_s, u"What stays on this computer, and what leaves it."_s));

    // The rows have a container of their own, so they stand 12 apart while the header keeps a
    // distance of 20 from them.
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(12);
    // Symbol name and text of each row, shown in this order. To add a row, add an entry here; the
    // loop below needs no change.
    const std::pair<QString, QString> features[] = {
        {u"internaldrive"_s, u"Your conversation history is saved on this computer, not on our servers."_s},
        {u"paperplane"_s, whereChatsGoText(privateCloud)},
        {u"square.stack"_s, replyModesText(privateCloud)},
        {u"mic.slash"_s, u"No continuous listening. The microphone is on only while you use voice input."_s},
        {u"eye.slash"_s, u"Never watches your screen or clipboard on its own. It reads your screen only when you ask "
                         u"(Look at My Screen, Summarize My Screen, or approving its request to look), and you'll "
                         u"always know."_s},
        {u"trash"_s, u"Delete conversations, memory and settings any time in Settings → Privacy."_s},
    };
    for (const auto& [symbol, text] : features)
        rowsLayout->addWidget(Blocks::featureRow(symbol, text));
    layout->addWidget(rows);
}
