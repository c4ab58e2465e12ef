/*
 * Builds the supported-extension set and the default prompt on first use as function-local
 * statics, which callers then share by reference, and keeps one process-wide flag for test runs.
 */
#include "support/Constants.h"

#include <QtCore/QFileInfo>

#include <atomic>

using namespace Qt::StringLiterals;

namespace Constants {

namespace {
std::atomic<bool> g_runningUnitTests{false};
}

const QSet<QString>& supportedDocumentExtensions()
{
    static const QSet<QString> extensions{u"txt"_s, u"md"_s, u"markdown"_s, u"rtf"_s, u"pdf"_s};
    return extensions;
}

bool isSupportedDocument(const QString& fileName)
{
    // The suffix is the text after the last dot, so "Notes.v2.PDF" is looked up as "pdf". Entries
    // in the set must stay lower-case, because just the file's side is lowered here.
    return supportedDocumentExtensions().contains(QFileInfo(fileName).suffix().toLower());
}

const QString& defaultSystemPrompt()
{
    static const QString prompt =
        u"You are "_s + QString::fromUtf16(displayName) +
        u", a private AI assistant on the user's computer. You are helpful, calm and concise, and you respect "
        u"the user's privacy. You do not claim to see the user's screen, applications, windows, or files "
        u"unless the user has explicitly provided that content in this conversation. If asked about "
        u"something on the user's screen that was not provided, explain that you can only see what the "
        u"user shares with you."_s;
    return prompt;
}

bool isRunningUnitTests()
{
    // Relaxed order is enough because the flag stands alone and publishes no other data.
    return g_runningUnitTests.load(std::memory_order_relaxed);
}

void setRunningUnitTests(bool running)
{
    g_runningUnitTests.store(running, std::memory_order_relaxed);
}

}  // namespace Constants
