// The page reader's HTML-to-text converter: title, text, entities, tags and the bot-wall check on
// any page. The entity decoder is compared with a one-pass decoder written here.

#include "FuzzSupport.h"

#include "agent/HtmlTextConverter.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

bool isLineTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Each of the entities, in any ASCII letter case, replaced where it starts; what a replacement
// produces is never read again.
QString referenceDecoded(const QString& text)
{
    static const std::array<std::pair<QString, QString>, 14> entities{{
        {u"&nbsp;"_s, u" "_s},
        {u"&lt;"_s, u"<"_s},
        {u"&gt;"_s, u">"_s},
        {u"&quot;"_s, u"\""_s},
        {u"&#39;"_s, u"'"_s},
        {u"&apos;"_s, u"'"_s},
        {u"&mdash;"_s, u"\u2014"_s},
        {u"&ndash;"_s, u"\u2013"_s},
        {u"&hellip;"_s, u"\u2026"_s},
        {u"&rsquo;"_s, u"\u2019"_s},
        {u"&lsquo;"_s, u"\u2018"_s},
        {u"&ldquo;"_s, u"\u201C"_s},
        {u"&rdquo;"_s, u"\u201D"_s},
        {u"&amp;"_s, u"&"_s},
    }};
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        bool replaced = false;
        if (text.at(i) == u'&') {
            for (const auto& [entity, replacement] : entities) {
                if (QStringView(text).mid(i, entity.size()).compare(entity, Qt::CaseInsensitive) == 0) {
                    out += replacement;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text.at(i++);
    }
    return out;
}

// Letters outside ASCII that case folding turns into ASCII ones (the long s, the Kelvin sign): whether
// they spell an entity is a matter of taste, so such texts are not compared.
bool hasLettersFoldingToAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f && c.toCaseFolded().unicode() < 0x80)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const std::optional<QString> title = HtmlTextConverter::extractTitle(html);
    if (title) {
        FUZZ_CHECK(!title->isEmpty() && *title == title->trimmed());
        for (const QChar c : *title)
            FUZZ_CHECK(!isLineTerminator(c));
    }

    const QString text = HtmlTextConverter::plainText(html);
    FUZZ_CHECK(text == text.trimmed());
    FUZZ_CHECK(!text.contains(u"\n\n"_s));
    FUZZ_CHECK(!text.contains(u"  "_s));
    (void)HtmlTextConverter::looksLikeBotWall(title.value_or(QString()), text);

    const QString decoded = HtmlTextConverter::decodeEntities(html);
    if (!hasLettersFoldingToAscii(html))
        FUZZ_CHECK(decoded == referenceDecoded(html));

    const QString untagged = HtmlTextConverter::replaceTags(html);
    FUZZ_CHECK(untagged.size() <= html.size());
    return 0;
}
