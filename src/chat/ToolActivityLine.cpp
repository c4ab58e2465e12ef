/*
 * Words the line that tells the user what a tool call is doing. The presence of a result and its
 * error flag give the phase, the tool's name selects a set of three texts, and some of these quote
 * an argument from the call's JSON. Failed calls are later recognised by how their line begins, so
 * the wording here and that test have to change together.
 */
#include "chat/ToolActivityLine.h"

#include "network/UrlHost.h"
#include "providers/AIToolResult.h"
#include "providers/ToolArguments.h"

#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace {

enum class Phase { started, finished, failed };

const QString ellipsis = u"\u2026"_s;

QString quoted(const QString& text) { return u"\u201C"_s + text + u"\u201D"_s; }

// The host of the "url" argument as written (case and a leading "www." kept); "a page" without one.
QString pageHost(const QString& argumentsJSON)
{
    // The arguments may lack a usable "url", so the line needs a wording that works without one.
    const std::optional<QString> url = toolStringArgument(u"url"_s, argumentsJSON);
    if (!url)
        return u"a page"_s;
    const QUrl parsed(*url, QUrl::StrictMode);
    // An address can parse and still have no host: "notes.txt" is a valid relative reference, and
    // gives "a page".
    const QString host = parsed.isValid() ? parsed.host(QUrl::FullyDecoded) : QString();
    return host.isEmpty() ? u"a page"_s : UrlHost::asWritten(*url, host);
}

}  // namespace

QString toolActivityLine(const QString& toolName, const QString& argumentsJSON,
                         const std::optional<AIToolResult>& result)
{
    // No result yet means the call is still under way.
    const Phase phase = !result ? Phase::started : (result->isError ? Phase::failed : Phase::finished);
    // All three texts are built before one is picked, so the arguments are read in every phase and
    // each text must cope with missing ones.
    const auto pick = [phase](QString started, QString finished, QString failed) {
        switch (phase) {
        case Phase::started:
            return started;
        case Phase::finished:
            return finished;
        case Phase::failed:
            return failed;
        }
        return finished;
    };

    if (toolName == u"search_web"_s) {
        // The query appears once the search has finished; a missing one leaves empty quotation
        // marks.
        return pick(u"Searching the web"_s + ellipsis,
                    u"Searched the web for "_s + quoted(toolStringArgument(u"query"_s, argumentsJSON).value_or(QString())),
                    u"Couldn't search the web"_s);
    }
    if (toolName == u"read_web_page"_s) {
        // Read once so that the three phases name the same page: "Reading a.example…" becomes
        // "Read a.example" or "Couldn't read a.example".
        const QString host = pageHost(argumentsJSON);
        return pick(u"Reading "_s + host + ellipsis, u"Read "_s + host, u"Couldn't read "_s + host);
    }
    if (toolName == u"look_at_screen"_s)
        return pick(u"Looking at your screen"_s + ellipsis, u"Looked at your screen"_s, u"Couldn't read the screen"_s);
    if (toolName == u"remember"_s)
        return pick(u"Saving a note"_s + ellipsis, u"Remembered something"_s, u"Couldn't save that note"_s);
    if (toolName == u"forget"_s)
        return pick(u"Forgot what you asked"_s, u"Forgot what you asked"_s, u"Couldn't forget that"_s);
    if (toolName == u"open_link"_s)
        return pick(u"Opening a link"_s + ellipsis, u"Opened a link"_s, u"Didn't open the link"_s);
    if (toolName == u"create_calendar_event"_s)
        return pick(u"Adding a calendar event"_s + ellipsis, u"Added a calendar event"_s, u"Didn't add the event"_s);
    if (toolName == u"run_shortcut"_s) {
        const QString name = quoted(toolStringArgument(u"name"_s, argumentsJSON).value_or(u"a shortcut"_s));
        return pick(u"Running "_s + name + ellipsis, u"Ran "_s + name, u"Didn't run "_s + name);
    }
    // A tool without texts of its own is shown under its raw name: "abc" gives "Using abc…", then
    // "Used abc".
    return pick(u"Using "_s + toolName + ellipsis, u"Used "_s + toolName, u"Used "_s + toolName);
}

QString toolAwaitingApprovalLine() { return u"Waiting for your OK"_s + ellipsis; }

// Begins like a failure line but is not counted as one: the test below compares against this
// function's result, so rewording it here keeps the exception intact.
QString toolUnansweredApprovalLine() { return u"Didn't run without your OK"_s; }

bool isFailedToolActivityLine(const QString& line)
{
    // Each failed call's line above begins with one of these; no other line does.
    return line.startsWith(u"Couldn't "_s) || (line.startsWith(u"Didn't "_s) && line != toolUnansweredApprovalLine());
}
