/*
 * Offers a fixed catalogue of tools to a model and runs the calls it makes. A call goes through
 * check() on the main thread, then through a question to the user if its risk asks for one, then
 * to dispatch(), which works on the calling thread and hops to the main thread for the registry's
 * state. The turn context passed along collects known links and the kinds of outside content seen,
 * and later calls are refused or need approval because of it, so one turn's calls have to share
 * one context. Failures become error results worded for the model.
 */
#include "agent/ToolRegistry.h"

#include "agent/DesktopActionService.h"
#include "agent/MemoryStore.h"
#include "agent/UntrustedContent.h"
#include "agent/WebAccessService.h"

#include "app/ScreenGlanceError.h"
#include "app/SettingsStore.h"
#include "app/UserPresentableError.h"
#include "support/TextLimits.h"
#include "providers/ToolArguments.h"

#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Shared by check() and dispatch(), which both refuse note calls when the context does not allow
// memory.
const QString keepsNoNotes =
    u"Error: This chat keeps no notes, so nothing can be saved or forgotten here. Do not try again this turn."_s;
// Also the answer for a cancelled call, so that the model does not start the same call again.
const QString declinedText = u"Error: The user declined. Do not try again; ask them what they'd prefer."_s;
// Stands in for an exception's own words, which go to the log instead of to the model.
const QString didNotWork = u"Error: That didn't work."_s;

// The call's id and name are copied into the result so that the answer can be matched to the call
// it belongs to.
AIToolResult result(const AIToolCall& call, QString content, bool isError)
{
    return AIToolResult{call.id, call.name, std::move(content), isError};
}

AIToolResult failure(const AIToolCall& call, QString content) { return result(call, std::move(content), true); }

AITool::Parameter parameter(const char16_t* name, AITool::Parameter::Kind kind, bool required, const char16_t* description)
{
    return AITool::Parameter{QString::fromUtf16(name), kind, QString::fromUtf16(description), required, {}};
}

// The first description speaks to the model, the last two strings to the user. The names are
// compared as plain strings in isAvailable(), unavailableReason(), check() and dispatch(), so a
// new or renamed tool needs its branch there too. The risk given here is a starting point: check()
// can raise it for a single call.
QList<AITool> buildCatalogue()
{
    using Kind = AITool::Parameter::Kind;
    using Risk = AITool::Risk;
    QList<AITool> tools;
    tools << AITool{u"remember"_s,
                    u"Save a durable fact about the user so it survives into future conversations. Call this when they "
                    u"tell you something about themselves, their work, their preferences, or the people and projects in "
                    u"their life that would be useful weeks from now. Do not save passing details of the current task."_s,
                    {parameter(u"fact", Kind::string, true, u"One self-contained sentence, written in the third person.")},
                    Risk::safe(),
                    u"Remember things about you"_s,
                    u"Keeps short notes between conversations so you don't repeat yourself. A chat in Ghost mode keeps "
                    u"none. Each note shows in the chat with Undo, and it never saves one in a turn that read a web page, "
                    u"a document, an image or your screen."_s};
    tools << AITool{u"forget"_s,
                    u"Delete remembered facts matching a description. Call this whenever the user asks you to forget "
                    u"something or corrects a fact you have stored."_s,
                    {parameter(u"about", Kind::string, true, u"What to forget, in a few words.")},
                    Risk::safe(),
                    u"Forget on request"_s,
                    u"Drops anything you ask it to forget."_s};
    tools << AITool{u"search_web"_s,
                    u"Search the web. Call this whenever the answer depends on current information: recent events, "
                    u"current prices or versions, anything that changed after your training data, or anything the user "
                    u"says is time-sensitive. Prefer searching over answering from memory when you are not certain."_s,
                    {parameter(u"query", Kind::string, true, u"The search query.")},
                    Risk::needsApproval(u"Search the web for this"_s),
                    u"Search the web"_s,
                    u"Looks things up online so answers aren't stuck at the model's cutoff date. Shows you the exact "
                    u"search first, and you can allow searches for the rest of a chat."_s};
    // Listed as needing no approval, but check() asks for it when the link is unknown, or when it
    // was not typed by the user and the chat holds private content.
    tools << AITool{u"read_web_page"_s,
                    u"Fetch a web page and read its text. Call this after a search when a result looks like it holds the "
                    u"answer, or when the user gives you a link and asks about it."_s,
                    {parameter(u"url", Kind::string, true, u"The full https address of the page.")},
                    Risk::safe(),
                    u"Read a web page"_s,
                    u"Opens a link you or it found and reads the article text. Asks first for a link you didn't type when "
                    u"the chat holds your notes, a document or your screen."_s};
    tools << AITool{u"look_at_screen"_s,
                    u"Read the text currently visible on the user's screen. Call this when they refer to something they "
                    u"are looking at (\"this error\", \"that page\", \"what does this mean\") instead of asking them to "
                    u"paste it. You get text only, never an image, and never anything from your own window."_s,
                    {},
                    Risk::needsApproval(u"Read your screen"_s),
                    u"Look at your screen"_s,
                    u"Reads the text on screen when you ask about something you're looking at."_s};
    tools << AITool{u"open_link"_s,
                    u"Open a web or email link in the user's default app. Call this only when they ask you to open, "
                    u"visit, or go to something."_s,
                    {parameter(u"url", Kind::string, true, u"An https or mailto address.")},
                    Risk::needsApproval(u"Open this link"_s),
                    u"Open links"_s,
                    u"Opens a page in your browser. Always asks first."_s};
    // The start is an offset in minutes, which plan() turns into a time from the clock. A missing
    // duration becomes 30 minutes there.
    tools << AITool{u"create_calendar_event"_s,
                    u"Add an event to the user's default calendar. Call this when they ask you to schedule, book, or "
                    u"block time for something."_s,
                    {parameter(u"title", Kind::string, true, u"The event title."),
                     parameter(u"minutes_from_now", Kind::number, true, u"When it starts, in minutes from now."),
                     parameter(u"duration_minutes", Kind::number, false, u"How long it lasts, in minutes.")},
                    Risk::needsApproval(u"Add this event"_s),
                    u"Add calendar events"_s,
                    u"Puts events on your calendar. Always asks first."_s};
    tools << AITool{u"run_shortcut"_s,
                    u"Run one of the user's own Shortcuts by name. Call this only when they ask for something a shortcut "
                    u"clearly does. If you are not sure a shortcut exists, ask rather than guessing at a name."_s,
                    {parameter(u"name", Kind::string, true, u"The exact name of the shortcut."),
                     parameter(u"input", Kind::string, false, u"Optional text to pass in.")},
                    Risk::needsApproval(u"Run this shortcut"_s),
                    u"Run your Shortcuts"_s,
                    u"Runs a Shortcut you already built. Always asks first."_s};
    return tools;
}

// Links in free text: addresses with a scheme, and "www." names (read as http). Trailing
// punctuation that ends a sentence is not part of the link.
QList<QUrl> detectLinks(const QString& text)
{
    // A match runs up to white space, an angle bracket or a double quote, so a link set in either
    // of those ends before the closing mark. The expression is static because compiling it for
    // each text would be wasted work.
    static const QRegularExpression link(
        u"(?:\\b(?:https?|ftp)://|\\bmailto:|\\bwww\\.)[^\\s<>\"]+"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QList<QUrl> links;
    auto matches = link.globalMatch(text);
    while (matches.hasNext()) {
        QString found = matches.next().captured();
        // Repeated, because several marks can follow each other: a link ending in "page)." loses
        // the full stop in the first round and the bracket in the second.
        while (!found.isEmpty() && QStringView(u".,;:!?)]}'").contains(found.back()))
            found.chop(1);
        if (found.startsWith(u"www."_s, Qt::CaseInsensitive))
            found.prepend(u"http://"_s);
        const QUrl url(found, QUrl::TolerantMode);
        // QUrl also calls an address without a scheme valid, hence the second test.
        if (url.isValid() && !url.scheme().isEmpty())
            links.append(url);
    }
    return links;
}

// `position` counts from zero and is shown from one, so position 0 gives "1. ". The image line
// appears for the search_web tool but not for the automatic search in unreadablePage().
QString formatSearchResultLine(qsizetype position, const WebAccessService::SearchResult& hit, bool withThumbnail)
{
    QString lines = QString::number(position + 1) + u". "_s + hit.title + u"\n   "_s + hit.url + u"\n   "_s + hit.snippet;
    if (withThumbnail && hit.thumbnailURL && !hit.thumbnailURL->isEmpty())
        lines += u"\n   image: "_s + *hit.thumbnailURL;
    return lines;
}

// A Shortcut's output is outside content: the model gets it as a wrapped block after the runner's
// own sentence.
QString withShortcutOutputWrapped(const QString& text)
{
    // This has to match the words of the sentence that runShortcut() returns; a text without them
    // comes back as it is. The first match counts, so the same words later in the output do not
    // move the split.
    static const QString returned = u"\u201d shortcut. It returned: "_s;
    const qsizetype at = text.indexOf(returned);
    if (at < 0)
        return text;
    // The marker is 25 characters long and ends in a space. Found at 14, it puts the output at 39;
    // left(38) then ends with the colon, and the line break takes the place of the space.
    const qsizetype output = at + returned.size();
    return text.left(output - 1) + u'\n' + wrapUntrustedContent(text.mid(output), u"shortcut output"_s);
}

// The functions passed here capture copies and a guarded pointer to the registry, not references,
// so the main thread does not read the worker's local variables.
template <typename Fn>
auto onMain(Fn fn, std::stop_token stop)
{
    return MainThread::call(std::move(fn), std::move(stop));
}

}  // namespace

QString rawValue(ToolRegistry::ApprovalAnswer answer)
{
    // There is no default case, so a compiler can point out an answer added later. A value outside
    // the enumeration falls through to "declined", the answer that lets nothing run.
    switch (answer) {
    case ToolRegistry::ApprovalAnswer::declined:
        return u"declined"_s;
    case ToolRegistry::ApprovalAnswer::allowedOnce:
        return u"allowedOnce"_s;
    case ToolRegistry::ApprovalAnswer::allowedForChat:
        return u"allowedForChat"_s;
    }
    return u"declined"_s;
}

// ---- Turn context

ToolRegistry::TurnContext::TurnContext(bool unattendedTurn, std::optional<QString> chat, bool memory)
    : unattended(unattendedTurn), chatID(std::move(chat)), memoryAllowed(memory)
{
}

// Stores links in the form normalisedLink() gives, the same one check() looks them up in. It fills
// knownURLs alone; which links count as typed is up to whoever sets typedURLs.
void ToolRegistry::TurnContext::recordLinks(const QString& text)
{
    for (const QUrl& url : detectLinks(text))
        knownURLs.insert(normalisedLink(url));
}

// The list keeps each kind once, in the order first seen, because describeOutsideContent() turns
// it into a sentence.
void ToolRegistry::TurnContext::recordOutsideContent(OutsideContent kind)
{
    outsideContentInContext = true;
    if (!outsideContent.contains(kind))
        outsideContent.append(kind);
}

void ToolRegistry::TurnContext::recordHistory(const QList<AIMessage>& messages)
{
    const QString opening = untrustedContentOpeningPhrase();
    // This turn's messages: those after the last answer of the assistant.
    qsizetype turnBegins = 0;
    // For the roles user, assistant, user, user the turn begins at index 2. Without an answer of
    // the assistant it begins at 0, and the whole history belongs to this turn.
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).role == AIMessage::Role::assistant)
            turnBegins = i + 1;
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const AIMessage& message = messages.at(i);
        if (message.role == AIMessage::Role::system)
            continue;
        const bool holdsBlock = message.content.contains(opening);
        if (!holdsBlock && message.imageDataURLs.isEmpty())
            continue;
        // Content from earlier turns is still in front of the model, so it counts as sensitive and
        // makes page reads ask more often. Only this turn's content goes on to the outside-content
        // record, which is what blocks remember.
        sensitiveDataInContext = true;
        if (i < turnBegins)
            continue;
        if (!message.imageDataURLs.isEmpty())
            recordOutsideContent(OutsideContent::image);
        // Each block's label, on its opening line, says where its content came from.
        for (qsizetype at = message.content.indexOf(opening); at >= 0;
             at = message.content.indexOf(opening, at + opening.size())) {
            // The label runs from the end of the phrase to the line break, or to the end of the
            // message when there is none.
            const qsizetype labelBegins = at + opening.size();
            const qsizetype lineEnds = message.content.indexOf(u'\n', labelBegins);
            const QStringView label = QStringView(message.content).mid(
                labelBegins, (lineEnds < 0 ? message.content.size() : lineEnds) - labelBegins);
            // Set apart from the kinds, so that a block with a label none of the branches knows,
            // such as "shortcut output", still keeps notes from being saved.
            outsideContentInContext = true;
            if (label.startsWith(u"web search, "_s))
                recordOutsideContent(OutsideContent::searchResults);
            else if (label.startsWith(u"web page"_s))
                recordOutsideContent(OutsideContent::webPage);
            else if (label.startsWith(u"screen, "_s) || label.startsWith(u"the user's screen, "_s))
                recordOutsideContent(OutsideContent::screen);
            else if (label.startsWith(u"the user's clipboard, "_s))
                recordOutsideContent(OutsideContent::clipboard);
            else if (label.startsWith(u"the document "_s))
                recordOutsideContent(OutsideContent::document);
        }
    }
}

QString ToolRegistry::describeOutsideContent(const QList<TurnContext::OutsideContent>& kinds)
{
    using Kind = TurnContext::OutsideContent;
    // Reached when outside content was noted without a known kind; the general list still makes a
    // complete sentence.
    if (kinds.isEmpty())
        return u"a web page, search results, a document, an image or the screen"_s;
    QStringList names;
    for (const Kind kind : kinds) {
        switch (kind) {
        case Kind::searchResults: names.append(u"search results"_s); break;
        case Kind::webPage: names.append(u"a web page"_s); break;
        case Kind::document: names.append(u"a document"_s); break;
        case Kind::clipboard: names.append(u"the clipboard"_s); break;
        case Kind::image: names.append(u"an image"_s); break;
        case Kind::screen: names.append(u"the screen"_s); break;
        }
    }
    // Taking the last name off first gives "a web page" for one kind and "search results, a web
    // page and the screen" for three. The list cannot be empty here, since each kind added a name.
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(u", "_s) + u" and "_s + last;
}

// ---- Catalogue and availability

ToolRegistry::ToolRegistry(SettingsStore& settings, MemoryStore& memory, std::shared_ptr<WebAccessService> web,
                           std::shared_ptr<DesktopActionService> desktop, QObject* screenGlanceObject,
                           std::shared_ptr<ScreenGlancing> screenGlance, QObject* parent)
    : QObject(parent), m_settings(&settings), m_memory(&memory), m_web(web.get()),
      m_screenGlanceObject(screenGlanceObject), m_screenGlance(screenGlance.get())
{
    // Made with new: the runner's constructor is the registry's alone.
    m_runner.reset(new Runner(*this, std::move(web), std::move(desktop), std::move(screenGlance)));
}

ToolRegistry::~ToolRegistry() = default;

// The runner holds the shared pointers that keep the services alive; the registry's own m_web and
// m_screenGlance are plain pointers to the same objects.
ToolRegistry::Runner::Runner(ToolRegistry& registry, std::shared_ptr<WebAccessService> web,
                             std::shared_ptr<DesktopActionService> desktop, std::shared_ptr<ScreenGlancing> screenGlance)
    : m_registry(&registry), m_web(std::move(web)), m_desktop(std::move(desktop)),
      m_screenGlance(std::move(screenGlance)), m_clock(&Clock::system())
{
}

// Stored atomically, because check() reads the clock on the main thread and dispatch() on a
// worker. The runner does not own it, so a clock given here has to outlive the calls that may read
// it.
void ToolRegistry::setClock(Clock* clock) { m_runner->m_clock.store(clock); }

AIToolResult ToolRegistry::execute(const AIToolCall& call, TurnContext* context, std::stop_token stop,
                                   const CheckedHandler& onChecked)
{
    return m_runner->execute(call, context, std::move(stop), onChecked);
}

// Goes straight to the work: no check() and no question to the user.
AIToolResult ToolRegistry::dispatch(const AIToolCall& call, TurnContext& context, std::stop_token stop)
{
    return m_runner->dispatch(call, context, std::move(stop));
}

// The object stands for the reader's presence: once that handle is null, the reader counts as
// missing even though m_screenGlance still holds a pointer.
ScreenGlancing* ToolRegistry::screenGlance() const { return m_screenGlanceObject ? m_screenGlance : nullptr; }

const QList<AITool>& ToolRegistry::catalogue()
{
    static const QList<AITool> tools = buildCatalogue();  // thread-safe one-time construction
    return tools;
}

// Returns a copy, so check() can change the risk for one call without touching the shared
// catalogue.
std::optional<AITool> ToolRegistry::toolNamed(const QString& name)
{
    for (const AITool& tool : catalogue()) {
        if (tool.name == name)
            return tool;
    }
    return std::nullopt;
}

bool ToolRegistry::isAvailable(const AITool& tool) const
{
    const QString& name = tool.name;
    if (name == u"remember" || name == u"forget")
        return m_settings->memoryEnabled();
    // An own key is enough by itself. Without one, the built-in search has to exist and have
    // searches left: with 0 remaining the tool is not offered.
    if (name == u"search_web")
        return m_settings->webAccessEnabled()
               && (m_web->hasOwnSearchKey() || (m_web->hasBuiltInSearch() && m_web->builtInSearchesRemaining() > 0));
    if (name == u"read_web_page")
        return m_settings->webAccessEnabled();
    if (name == u"look_at_screen")
        return m_settings->screenAwarenessEnabled() && screenGlance() != nullptr;
    if (name == u"open_link" || name == u"create_calendar_event" || name == u"run_shortcut")
        return m_settings->desktopActionsEnabled();
    // A catalogue entry without a branch above ends here and is not offered.
    return false;
}

std::optional<QString> ToolRegistry::unavailableReason(const AITool& tool) const
{
    if (isAvailable(tool))
        return std::nullopt;
    // Comes before the single switches, because advice to turn on Memory would not help while
    // abilities as a whole are off.
    if (!m_settings->abilitiesEnabled())
        return u"Abilities are switched off."_s;
    const QString& name = tool.name;
    if (name == u"remember" || name == u"forget")
        return u"Turn on Memory."_s;
    if (name == u"search_web") {
        if (!m_settings->webAccessEnabled())
            return u"Turn on Web access."_s;
        if (!m_web->hasBuiltInSearch())
            return u"This build has no built-in search: add your own search key in Settings \u2192 Abilities."_s;
        // Left over by elimination: web access is on, there is no own key, or the tool would be
        // available, and a built-in search exists, so its count must be used up.
        return u"Today's included searches are used up. They reset tomorrow, or add your own key."_s;
    }
    if (name == u"read_web_page")
        return u"Turn on Web access."_s;
    if (name == u"look_at_screen") {
        if (!m_settings->screenAwarenessEnabled())
            return u"Turn on Screen awareness."_s;
        return u"Screen reading isn't available in this build."_s;
    }
    // Named as the Abilities pane shows it: the switch under Actions.
    return u"Turn on \u201CLet it do things on this computer\u201D under Actions."_s;
}

// The flag is set by dispatch() when a screen reading failed for want of a restart. While the tool
// is unavailable for another reason, unavailableReason() speaks instead.
std::optional<QString> ToolRegistry::relaunchHint(const AITool& tool) const
{
    if (tool.name != u"look_at_screen" || !m_screenGlanceNeedsRelaunch || !isAvailable(tool))
        return std::nullopt;
    return u"Quit "_s + QString::fromUtf16(Constants::displayName)
           + u" and open it again: the display gave no picture to this copy."_s;
}

QList<AITool> ToolRegistry::offeredTools() const
{
    if (!m_settings->abilitiesEnabled())
        return {};
    QList<AITool> offered;
    for (const AITool& tool : catalogue()) {
        if (isAvailable(tool))
            offered.append(tool);
    }
    return offered;
}

// ---- Running a call

QString ToolRegistry::normalisedLink(const QUrl& url)
{
    // A key for comparing, not an address to open: the whole text is put in lower case and one
    // closing slash dropped, so "/Docs/" and "/docs" on the same host count as one link. Both
    // sides of a comparison have to pass through here.
    QString text = url.toString().toLower();
    if (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// Joins the error's sentence and its advice. A page that cannot be read is reported by its message
// alone, since unreadablePage() adds advice of its own.
QString ToolRegistry::describeForModel(const UserPresentableError& error)
{
    QString text = error.message();
    if (const std::optional<QString> suggestion = error.suggestion())
        text += u' ' + *suggestion;
    return text;
}

// The outcome of the checks made on the main thread before a call runs.
struct ToolRegistry::Checked {
    std::optional<AIToolResult> refusal;  // the call ends here with this result
    AITool tool;                          // with the risk the checks decided
    PlannedCall plan;                     // what the call will do, as the user is asked about it
    // Set for a search in a chat that has not allowed searches yet: the question may then offer to
    // allow them for the whole chat.
    bool chatWideOffer = false;
    // Set when the chat has allowed searches already, so the tool's approval risk is passed over.
    bool skipApproval = false;
    // Tells execute() to count the call, because check() gets the context read-only and cannot do
    // it itself.
    bool countsAsRemember = false;
};

// Decides without acting: it changes neither the registry nor the context, and hands back either a
// refusal or the tool with the risk that holds for this one call. Missing arguments are mostly
// left to dispatch(), which has a message for each.
ToolRegistry::Checked ToolRegistry::check(const AIToolCall& call, const TurnContext& context) const
{
    Checked checked;
    const QString& name = call.name;
    const std::optional<AITool> tool = toolNamed(name);
    if (!tool) {
        checked.refusal = failure(call, u"Error: There is no tool called "_s + name + u'.');
        return checked;
    }
    checked.tool = *tool;
    // Planned before the question is asked, so minutes_from_now counts from this moment and not
    // from the user's answer.
    checked.plan = plan(call, m_runner->m_clock.load()->now());
    // Web text could have led the model to ask for the screen, so that order is refused outright.
    // The other order stays possible: a screen reading marks the context as sensitive, and later
    // reads of links the user did not type need approval.
    if (name == u"look_at_screen" && context.webContentConsumed) {
        checked.refusal = failure(call, u"Error: Screen reading is not available in a turn that has already read web "
                                        u"content. Ask the user to paste what they see instead."_s);
        return checked;
    }
    if (!isAvailable(*tool)) {
        checked.refusal = failure(call, u"Error: The "_s + name + u" ability is unavailable. "_s
                                            + unavailableReason(*tool).value_or(u"It is switched off."_s));
        return checked;
    }

    if (name == u"search_web") {
        const std::optional<QString> query = toolStringArgument(u"query"_s, call.argumentsJSON);
        // 400 characters pass and 401 are refused. A missing query passes as well and gets its own
        // message in dispatch().
        if (query && TextLimits::characterCount(*query) > 400) {
            checked.refusal = failure(call, u"Error: Search queries must be under 400 characters. Search for the topic "
                                            u"in a few words."_s);
            return checked;
        }
        // Without a chat there is nowhere to keep a lasting permission, so neither flag is set and
        // each search is asked about by itself.
        if (context.chatID) {
            if (m_searchAllowedChats.contains(*context.chatID))
                checked.skipApproval = true;
            else
                checked.chatWideOffer = true;
        }
    } else if (name == u"read_web_page") {
        const QString unreadable = u"Error: That address is not one that can be read."_s;
        const std::optional<QString> address = toolStringArgument(u"url"_s, call.argumentsJSON);
        if (!address || TextLimits::characterCount(*address) > 1000) {
            checked.refusal = failure(call, unreadable);
            return checked;
        }
        // Strict parsing refuses a malformed address instead of repairing it, so the link compared
        // below is the one the model gave. Blanks at the ends are trimmed first because they would
        // make it fail.
        const QUrl url(address->trimmed(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            checked.refusal = failure(call, unreadable);
            return checked;
        }
        const QString link = normalisedLink(url);
        // There are three outcomes. A link not seen in this context needs approval, since its
        // address may have been made up by the model and carry chat content. A link seen but not
        // typed needs it when sensitive content or stored notes are in play. The rest keep the
        // catalogue's risk and run without a question. A typed link has to be in knownURLs too,
        // because that is tested first.
        if (!context.knownURLs.contains(link)) {
            checked.tool.risk = AITool::Risk::needsApproval(u"Read this page"_s);
        } else if (!context.typedURLs.contains(link)
                   && (context.sensitiveDataInContext
                       || (context.memoryAllowed && !m_memory->promptBlock().isEmpty()))) {
            checked.tool.risk = AITool::Risk::needsApproval(u"Read this page from the search results"_s);
        }
    } else if (name == u"forget") {
        if (!context.memoryAllowed) {
            checked.refusal = failure(call, keepsNoNotes);
            return checked;
        }
        const std::optional<QString> about = toolStringArgument(u"about"_s, call.argumentsJSON);
        // One match is removed without asking; from two on the user is asked, because a loosely
        // worded description can take more notes than meant.
        if (about && m_memory->matching(*about).size() >= 2)
            checked.tool.risk = AITool::Risk::needsApproval(u"Forget these notes"_s);
    } else if (name == u"remember") {
        if (!context.memoryAllowed) {
            checked.refusal = failure(call, keepsNoNotes);
            return checked;
        }
        // A note lasts into later conversations, so outside text must not be able to plant one.
        // Both flags are tested, as either alone means such text has been read.
        if (context.outsideContentInContext || context.webContentConsumed) {
            checked.refusal = failure(
                call, u"Error: Nothing was saved. This turn includes content from outside the conversation ("_s
                          + describeOutsideContent(context.outsideContent)
                          + u"), so saving notes is off for it. Do not try again this turn. If the user asked you to "
                            u"remember something, tell them to say it again in a new message."_s);
            return checked;
        }
        checked.countsAsRemember = true;
        // With 0 or 1 earlier calls the sum is 1 or 2 and the call goes on; with 2 it is 3 and
        // refused. Two calls per turn can therefore save a note.
        if (context.rememberCalls + 1 >= 3) {
            checked.refusal = failure(call, u"Error: Enough has been saved this turn. Do not call remember again now."_s);
            return checked;
        }
    }
    return checked;
}

// Runs on the calling worker and waits there for the main thread and for the user. `onChecked` is
// called at most once, before any wait for an answer, and tells whether such a wait follows; a
// call cancelled during the checks ends without it.
AIToolResult ToolRegistry::Runner::execute(const AIToolCall& call, TurnContext* givenContext, std::stop_token stop,
                                           const CheckedHandler& onChecked)
{
    const auto checkedWaiting = [&onChecked](bool waitsForApproval) {
        if (onChecked)
            onChecked(waitsForApproval);
    };
    std::optional<TurnContext> fresh;
    if (!givenContext) {
        // A call without a context is treated as one with nobody present: no chat, no notes and no
        // known links. Whatever needs approval then fails, which includes reading a page, since an
        // unknown link raises the risk.
        fresh.emplace(true, std::nullopt, false);
        fresh->recordLinks(QString());
        fresh->typedURLs = fresh->knownURLs;
    }
    TurnContext& context = givenContext ? *givenContext : *fresh;

    try {
        // The main thread gets a copy, so it does not read the context while this worker may
        // change it.
        const TurnContext snapshot = context;
        // The registry lives on the main thread; each call there reads this handle once, since the
        // registry cannot go between that check and its use on the same thread.
        const QPointer<ToolRegistry> weak = m_registry;
        const Checked checked = onMain([weak, call, snapshot]() -> Checked {
            ToolRegistry* const self = weak.data();
            if (!self) {
                Checked gone;
                gone.refusal = failure(call, didNotWork);
                return gone;
            }
            return self->check(call, snapshot);
        }, stop);
        // Done before the refusal is looked at, so a call refused for being one too many is
        // counted as well.
        if (checked.countsAsRemember)
            ++context.rememberCalls;
        if (checked.refusal) {
            checkedWaiting(false);
            return *checked.refusal;
        }

        if (checked.tool.risk.needsUserApproval() && !checked.skipApproval) {
            if (context.unattended) {
                checkedWaiting(false);
                return failure(call, u"Error: This action needs the user's approval and nobody is here to give it. Do "
                                     u"not retry; finish with what you have."_s);
            }
            // Asked ahead of the question itself, so that a missing handler gives the model a
            // different answer from a user who said no. The chat-wide form needs both the offer
            // from check() and a handler for it.
            struct Asked {
                bool possible = false;
                bool chatWide = false;
            };
            const Asked asked = onMain([weak, offer = checked.chatWideOffer]() -> Asked {
                ToolRegistry* const self = weak.data();
                if (!self || !self->m_approvalHandler)
                    return {};
                return {true, offer && bool(self->m_chatWideApprovalHandler)};
            }, stop);
            if (!asked.possible) {
                checkedWaiting(false);
                return failure(call, u"Error: This action needs the user's approval and none could be requested."_s);
            }
            // Announced before the wait begins, since the next step can block for as long as the
            // user takes.
            checkedWaiting(true);

            ApprovalAnswer answer = ApprovalAnswer::declined;
            try {
                answer = MainThread::await<ApprovalAnswer>(
                    [weak, call, tool = checked.tool, plan = checked.plan,
                     chatWide = asked.chatWide](MainThread::Reply<ApprovalAnswer> reply) {
                        ToolRegistry* const self = weak.data();
                        // The registry and the handler are looked up again, as either may have
                        // gone since the first look. Each early way out resolves the reply;
                        // otherwise the worker would be left waiting.
                        if (!self) {
                            reply.resolve(ApprovalAnswer::declined);
                            return;
                        }
                        const ApprovalHandler& handler =
                            chatWide ? self->m_chatWideApprovalHandler : self->m_approvalHandler;
                        if (!handler) {
                            reply.resolve(ApprovalAnswer::declined);
                            return;
                        }
                        handler(call, tool, plan, reply);
                    },
                    stop);
            } catch (const CancelledError&) {
                // Passed on to the outer handler, so that a stopped turn is not logged as the user
                // declining.
                throw;
            } catch (...) {
                answer = ApprovalAnswer::declined;  // the question was dropped unanswered
            }
            // The plain question can grant a single run. Any other answer to it, allowedForChat
            // included, counts as declined, so a chat-wide permission cannot come from a question
            // that did not offer it.
            if (!asked.chatWide && answer != ApprovalAnswer::allowedOnce)
                answer = ApprovalAnswer::declined;
            if (answer == ApprovalAnswer::declined) {
                Log::app().info(u"Tool %1 declined by the user", Log::pub(call.name));
                return failure(call, declinedText);
            }
            if (answer == ApprovalAnswer::allowedForChat && context.chatID) {
                // Stored on the main thread, where check() reads the set. From then on searches in
                // this chat skip the question.
                onMain([weak, chat = *context.chatID] {
                    ToolRegistry* const self = weak.data();
                    if (self)
                        self->m_searchAllowedChats.insert(chat);
                }, stop);
            }
        } else {
            checkedWaiting(false);
        }
        // Hands on the plan made during the check; planning again here would move the event by the
        // time the answer took.
        return dispatch(call, checked.plan, context, stop);
    } catch (const CancelledError&) {
        return failure(call, declinedText);
    } catch (const std::exception& error) {
        // dispatch() turns its own exceptions into results, so what arrives here comes from the
        // checks or the approval.
        Log::app().error(u"Tool %1 failed: %2", Log::pub(call.name), QString::fromUtf8(error.what()));
        return failure(call, didNotWork);
    }
}

// Recovers search words from the readable part of a path. "/homes/12-oak-street_987654.html" gives
// "12 oak street": "homes" has no hyphen or underscore and is skipped, and the six-digit number is
// dropped.
std::optional<QString> ToolRegistry::searchTermsFromURLPath(const QString& address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    static const QRegularExpression separators(u"[-_]"_s);
    QStringList words;
    for (const QString& piece : url.path(QUrl::FullyDecoded).split(u'/')) {
        if (!piece.contains(u'-') && !piece.contains(u'_'))
            continue;
        for (QString word : piece.split(separators)) {
            // Removed before the digit test, because the letters of the ending would hide a word
            // that is otherwise a number.
            word.remove(u".html"_s);
            if (word.isEmpty())
                continue;
            const bool allDigits =
                std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
            // Longer numbers are more likely identifiers than words worth searching for; up to
            // five digits stay, so a house number survives.
            if (allDigits && TextLimits::characterCount(word) > 5)
                continue;
            words.append(word);
        }
    }
    // A single word says too little about a page to search for it. The upper bound of twelve keeps
    // a long path from making an overlong query.
    if (words.size() < 2)
        return std::nullopt;
    return words.mid(0, 12).join(u' ');
}

// Ends in an error result in each case, since the page was not read. If search is unavailable, the
// model gets the bare message; if the chat has not allowed searches or the address gives no words,
// it also gets the hint to search; otherwise the search is made here and its results are attached.
AIToolResult ToolRegistry::Runner::unreadablePage(const AIToolCall& call, const QString& address,
                                                  const QString& message, TurnContext& context, std::stop_token stop)
{
    const QString hint =
        u" Do not ask the user to paste anything yet; call search_web for the same information (for a property or "
        u"listing, search its street address) and answer from the results."_s;
    const QPointer<ToolRegistry> weak = m_registry;
    struct SearchState {
        bool available = false;
        bool allowedHere = false;
    };
    const SearchState state = onMain([weak, chat = context.chatID]() -> SearchState {
        ToolRegistry* const self = weak.data();
        if (!self)
            return {};
        const std::optional<AITool> search = toolNamed(u"search_web"_s);
        const bool available = search && self->isAvailable(*search);
        // The automatic search asks nobody, so it needs the permission the user has already given
        // for this chat.
        return {available, available && chat && self->m_searchAllowedChats.contains(*chat)};
    }, stop);
    if (!state.available)
        return failure(call, u"Error: "_s + message);
    const std::optional<QString> words = state.allowedHere ? searchTermsFromURLPath(address) : std::nullopt;
    if (!words)
        return failure(call, u"Error: "_s + message + hint);
    QList<WebAccessService::SearchResult> hits;
    try {
        hits = m_web->search(*words, stop);
    } catch (const CancelledError&) {
        // Passed on, because the handler below would turn a stop into an ordinary page failure.
        throw;
    } catch (...) {
        return failure(call, u"Error: "_s + message + hint);  // reported by the hint; not logged
    }
    if (hits.isEmpty())
        return failure(call, u"Error: "_s + message + hint);
    // The results enter the conversation although the call counts as failed, so the context is
    // marked just as after a normal search.
    context.webContentConsumed = true;
    context.recordOutsideContent(TurnContext::OutsideContent::searchResults);
    QStringList lines;
    for (qsizetype i = 0; i < hits.size(); ++i)
        lines.append(formatSearchResultLine(i, hits[i], false));
    return failure(call, u"Error: "_s + message + u" I searched \""_s + *words
                             + u"\" automatically instead. Use these results (and more search_web calls if needed) to "
                               u"answer; do not ask the user to paste the page.\n"_s
                             + wrapUntrustedContent(lines.join(u'\n'), u"web search"_s));
}

QString ToolRegistry::screenText(const QString& text) const
{
    // Reads the limit from the settings, which is why dispatch() calls this on the main thread.
    return TextLimits::firstCharacters(text, m_settings->maxExtractedCharacters());
}

// Works from the arguments and the given time alone. Other tools get an empty plan, and so does an
// event without a title or start, which dispatch() then reports as missing arguments.
ToolRegistry::PlannedCall ToolRegistry::plan(const AIToolCall& call, const QDateTime& now)
{
    PlannedCall planned;
    if (call.name == u"create_calendar_event") {
        const std::optional<QString> title = toolStringArgument(u"title"_s, call.argumentsJSON);
        const std::optional<double> minutesFromNow = toolNumberArgument(u"minutes_from_now"_s, call.argumentsJSON);
        if (title && minutesFromNow) {
            const double duration = toolNumberArgument(u"duration_minutes"_s, call.argumentsJSON).value_or(30.0);
            planned.calendarEvent = DesktopActionService::planEvent(*title, *minutesFromNow, duration, now);
        }
    }
    return planned;
}

// For a call that was not planned beforehand: an event's start is counted from now.
AIToolResult ToolRegistry::Runner::dispatch(const AIToolCall& call, TurnContext& context, std::stop_token stop)
{
    return dispatch(call, plan(call, m_clock.load()->now()), context, std::move(stop));
}

// Does the work of one call and answers with a result even when that work throws. Slow work runs
// on the calling thread, while notes, settings and handlers are reached through onMain(); the
// context is changed here on the worker.
AIToolResult ToolRegistry::Runner::dispatch(const AIToolCall& call, const PlannedCall& plan, TurnContext& context,
                                            std::stop_token stop)
{
    const QString& name = call.name;
    const QPointer<ToolRegistry> weak = m_registry;
    const auto argument = [&call](const char16_t* key) { return toolStringArgument(QString::fromUtf16(key), call.argumentsJSON); };
    const auto logged = [&call](const QString& description) {
        Log::app().error(u"Tool %1 failed: %2", Log::pub(call.name), description);
        return failure(call, didNotWork);
    };

    try {
        if (name == u"remember") {
            const std::optional<QString> fact = argument(u"fact");
            if (!fact)
                return failure(call, u"Error: A fact is required."_s);
            // Asked again although check() has asked, because dispatch() can be reached without
            // it.
            if (!context.memoryAllowed)
                return failure(call, keepsNoNotes);
            // The note, and why it did not reach the disk when it did not.
            struct Remembered {
                QString text;
                std::optional<QString> unsaved;
            };
            // The text and the failure are copied out on the main thread, so the worker does not
            // touch the store. An empty result means that the store took no note or that the
            // registry is gone.
            const std::optional<Remembered> saved = onMain([weak, fact = *fact]() -> std::optional<Remembered> {
                ToolRegistry* const self = weak.data();
                if (!self)
                    return std::nullopt;
                const std::optional<MemoryStore::Receipt> receipt = self->m_memory->remember(fact);
                if (!receipt)
                    return std::nullopt;
                return Remembered{receipt->text, receipt->unsaved};
            }, stop);
            if (!saved)
                return failure(call, u"Error: That was empty; nothing was saved."_s);
            // A note kept only in memory is gone at the next start: the model must not say it was saved.
            if (saved->unsaved)
                return failure(call, u"Error: The note could not be written to disk (%1). It is kept only until "
                                     u"Lumaret quits. Tell the user it was not saved."_s.arg(*saved->unsaved));
            return result(call, u"Saved: "_s + saved->text, false);
        }

        if (name == u"forget") {
            const std::optional<QString> about = argument(u"about");
            if (!about)
                return failure(call, u"Error: Say what to forget."_s);
            if (!context.memoryAllowed)
                return failure(call, keepsNoNotes);
            // The notes removed; or why nothing was removed: the file without them could not be
            // written, so they are still on disk and still listed.
            struct Forgotten {
                QStringList notes;
                std::optional<QString> notDeleted;
            };
            const Forgotten removed = onMain([weak, about = *about]() -> Forgotten {
                ToolRegistry* const self = weak.data();
                if (!self)
                    return {};
                QStringList notes = self->m_memory->forget(about);
                // Read in the same main-thread step as forget(), before another call there can
                // change it. It counts only when no note was removed.
                const std::optional<DeletionError>& failure = self->m_memory->deletionFailure();
                return Forgotten{notes, notes.isEmpty() && failure ? std::optional<QString>(failure->reason())
                                                                   : std::nullopt};
            }, stop);
            if (removed.notDeleted)
                return failure(call, u"Error: The notes file could not be written (%1), so nothing was forgotten: the "
                                     u"notes are still saved. Tell the user they were not deleted, and why."_s
                                         .arg(*removed.notDeleted));
            // Not an error: the user's wish is already met, and an error could make the model try
            // again.
            if (removed.notes.isEmpty())
                return result(call, u"Nothing stored matched that, so there was nothing to forget."_s, false);
            return result(call, u"Forgot "_s + QString::number(removed.notes.size()) + u" note(s): "_s +
                                    removed.notes.join(u"; "_s),
                          false);
        }

        if (name == u"search_web") {
            const std::optional<QString> query = argument(u"query");
            if (!query)
                return failure(call, u"Error: A query is required."_s);
            const QList<WebAccessService::SearchResult> hits = m_web->search(*query, stop);
            // Returned before the context is marked, since no outside text has come in.
            if (hits.isEmpty())
                return result(call, u"No results for \u201c"_s + *query + u"\u201d."_s, false);
            QStringList lines;
            for (qsizetype i = 0; i < hits.size(); ++i) {
                lines.append(formatSearchResultLine(i, hits[i], true));
                const QUrl url(hits[i].url, QUrl::StrictMode);
                // Links found by a search become known, so reading one is not questioned for being
                // unknown. They are not added to the typed ones, so notes or sensitive content in
                // the chat still lead to a question.
                if (url.isValid() && !url.scheme().isEmpty())
                    context.knownURLs.insert(normalisedLink(url));
            }
            // The first mark closes look_at_screen for this turn; both marks close remember.
            context.webContentConsumed = true;
            context.recordOutsideContent(TurnContext::OutsideContent::searchResults);
            return result(call,
                          wrapUntrustedContent(u"Search results for \u201c"_s + *query + u"\u201d:\n"_s + lines.join(u'\n'),
                                               u"web search"_s),
                          false);
        }

        if (name == u"read_web_page") {
            const std::optional<QString> address = argument(u"url");
            if (!address)
                return failure(call, u"Error: A url is required."_s);
            try {
                const WebAccessService::Page page = m_web->readPage(*address, 6000, stop);
                // Set once the page has arrived. If reading throws, these lines are skipped, and
                // unreadablePage() marks the context itself when it adds search results.
                context.webContentConsumed = true;
                context.recordOutsideContent(TurnContext::OutsideContent::webPage);
                // The label carries the host alone, behind the words "web page", which
                // recordHistory() looks for when it reads the block back from the history.
                const QString host = QUrl(*address, QUrl::TolerantMode).host();
                return result(call,
                              wrapUntrustedContent(u"Page \u201c"_s + page.title + u"\u201d:\n"_s + page.text,
                                                   u"web page "_s + host),
                              false);
            } catch (const UserPresentableError& error) {
                return unreadablePage(call, *address, error.message(), context, stop);
            }
        }

        if (name == u"look_at_screen") {
            // Asked again here, because the reader may have gone while the user was deciding. The
            // reading itself uses the runner's own shared pointer on this thread.
            const bool glanceThere = onMain([weak] {
                ToolRegistry* const self = weak.data();
                return self && self->screenGlance() != nullptr;
            }, stop);
            if (!glanceThere || !m_screenGlance)
                return failure(call, u"Error: Screen reading is unavailable."_s);
            try {
                const QString text = m_screenGlance->glance({}, stop);
                // Marked as soon as the text is there, before it is shortened: the kind blocks
                // remember, and the sensitive flag makes links that were found but not typed need
                // approval.
                context.recordOutsideContent(TurnContext::OutsideContent::screen);
                context.sensitiveDataInContext = true;
                const QString kept = onMain([weak, text] {
                    ToolRegistry* const self = weak.data();
                    // If the registry is gone, its limit cannot be read and the text goes on at
                    // full length.
                    return self ? self->screenText(text) : text;
                }, stop);
                return result(call, wrapUntrustedContent(u"Text currently on screen:\n"_s + kept, u"screen"_s), false);
            } catch (const ScreenGlanceError& error) {
                // A copy for the function that runs on the main thread, so that it does not refer
                // to the exception being handled here.
                const ScreenGlanceError copy = error;
                onMain([weak, copy] {
                    ToolRegistry* const self = weak.data();
                    if (!self)
                        return;
                    // Kept for relaunchHint(), which shows the advice after this call has ended.
                    if (copy.kind() == ScreenGlanceError::Kind::needsRelaunch)
                        self->m_screenGlanceNeedsRelaunch = true;
                    // These two kinds need something done by the user, so the handler is told
                    // besides the model; for the others the error result is enough.
                    if ((copy.kind() == ScreenGlanceError::Kind::needsRelaunch
                         || copy.kind() == ScreenGlanceError::Kind::permissionNeeded)
                        && self->m_permissionAttentionHandler)
                        self->m_permissionAttentionHandler(copy);
                }, stop);
                return failure(call, u"Error: "_s + describeForModel(error));
            }
        }

        if (name == u"open_link") {
            const std::optional<QString> address = argument(u"url");
            if (!address)
                return failure(call, u"Error: A url is required."_s);
            return result(call, m_desktop->open(*address), false);
        }

        if (name == u"create_calendar_event") {
            // Exactly the event the user was shown, however long the answer took.
            if (!plan.calendarEvent)
                return failure(call, u"Error: Both title and minutes_from_now are required."_s);
            const DesktopActionService::PlannedEvent& event = *plan.calendarEvent;
            return result(call, m_desktop->addCalendarEvent(event.title, event.start, event.durationMinutes), false);
        }

        if (name == u"run_shortcut") {
            const std::optional<QString> shortcut = argument(u"name");
            if (!shortcut)
                return failure(call, u"Error: A shortcut name is required."_s);
            // A missing input is passed on as no value, which stays different from an empty text.
            // The returned sentence is split so that the Shortcut's output reaches the model as a
            // wrapped block.
            return result(call, withShortcutOutputWrapped(m_desktop->runShortcut(*shortcut, argument(u"input"), stop)),
                          false);
        }

        // Reached by an unknown name, and also by a catalogue tool that has no branch above.
        return failure(call, u"Error: There is no tool called "_s + name + u'.');
    } catch (const CancelledError&) {
        // Stands before the general handlers so that a stop is not logged as a failure of the
        // tool.
        return failure(call, declinedText);
    } catch (const UserPresentableError& presentable) {
        // The failure rule of every ability: the error's sentence for the user, else a logged
        // "That didn't work.".
        return failure(call, u"Error: "_s + describeForModel(presentable));
    } catch (const std::exception& other) {
        return logged(QString::fromUtf8(other.what()));
    } catch (...) {
        // Needed for exceptions not derived from std::exception, which execute() would otherwise
        // let through to its caller.
        return logged(u"unknown error"_s);
    }
}
