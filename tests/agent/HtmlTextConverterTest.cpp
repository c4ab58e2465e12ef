#include "agent/HtmlTextConverter.h"

#include "support/TextLimits.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(HtmlTextConverter, PlainTextOfSmallPages)
{
    struct Case {
        QString html;
        QString text;
    };
    const Case cases[] = {
        {u"<p>a</p><p>b</p>"_s, u"a\nb"_s},
        {u"Hello<br/>world"_s, u"Hello\nworld"_s},
        {u"Hello<BR >world<br>again"_s, u"Hello\nworld\nagain"_s},
        {u"a&nbsp;&nbsp;b"_s, u"a b"_s},
        {u"<div>one</DIV><li>two</li><H2>three</h2>four"_s, u"one\ntwo\nthree\nfour"_s},
        {u"<script>var x = '<p>';</script>kept<STYLE type=x>p{}</style>"_s, u"kept"_s},
        {u"<header>menu</header><nav>links</nav>body<footer>foot</footer><aside>ad</aside>"_s, u"body"_s},
        {u"<headline>kept</headline>"_s, u"kept"_s},  // "head" ends at a word boundary
        {u"<form action=x><input></form>after<svg><path/></svg>"_s, u"after"_s},
        {u"  x \t\t y  \n\n\n  z  "_s, u"x y\nz"_s},
        {u"1 &lt; 2 &AMP; 3 &gt; 2 &quot;q&quot; it&#39;s &Hellip;"_s, u"1 < 2 & 3 > 2 \"q\" it's \u2026"_s},
        {u"a < b and c > d"_s, u"a d"_s},
        {u"<>not a tag<>"_s, u"<>not a tag<>"_s},
        {u"<script>never closed <p>text"_s, u"never closed text"_s},
        {u"line\u2028other\u0085third"_s, u"line\nother\nthird"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlTextConverter::plainText(c.html), c.text) << c.html.toStdString();
}

TEST(HtmlTextConverter, UnclosedCommentStaysAsText)
{
    EXPECT_EQ(HtmlTextConverter::plainText(u"a<!-- hidden -->b <!-- unclosed"_s), u"a b <!-- unclosed"_s);
}

TEST(HtmlTextConverter, LongMainOrArticleStandsAlone)
{
    const auto page = [](const QString& element, qsizetype length) {
        const QString open = u"<"_s + element + u">"_s;
        const QString close = u"</"_s + element + u">"_s;
        const QString inner = QString(length - open.size() - close.size(), u'm');
        return u"<p>outside</p>"_s + open + inner + close;
    };
    EXPECT_TRUE(HtmlTextConverter::plainText(page(u"main"_s, 2000)).startsWith(u"outside\n"_s));
    EXPECT_FALSE(HtmlTextConverter::plainText(page(u"main"_s, 2001)).contains(u"outside"_s));
    EXPECT_FALSE(HtmlTextConverter::plainText(page(u"article"_s, 2001)).contains(u"outside"_s));
    // A short main does not hide a long article.
    const QString both = u"<main>short</main>"_s + page(u"article"_s, 2500);
    EXPECT_FALSE(HtmlTextConverter::plainText(both).contains(u"short"_s));
}

TEST(HtmlTextConverter, TitleIsTheFirstOneOnOneLine)
{
    struct Case {
        QString html;
        std::optional<QString> title;
    };
    const Case cases[] = {
        {u"<title>A &amp; B</title>"_s, u"A & B"_s},
        {u"<TITLE lang=en> <b>Bold</b> news </Title>"_s, u"Bold  news"_s},
        {u"<title>first\nline</title><title>second</title>"_s, u"second"_s},
        {u"<title>spans\nlines</title>"_s, std::nullopt},
        {u"<title>  </title>"_s, std::nullopt},
        {u"<title>never closed"_s, std::nullopt},
        {u"<p>no title</p>"_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlTextConverter::extractTitle(c.html), c.title) << c.html.toStdString();
}

TEST(HtmlTextConverter, EntitiesDecodeOnceAndOnlyTheKnownOnes)
{
    EXPECT_EQ(HtmlTextConverter::decodeEntities(u"&MDASH;&ndash;&lsquo;&rsquo;&ldquo;&rdquo;&apos;"_s),
              u"\u2014\u2013\u2018\u2019\u201C\u201D'"_s);
    EXPECT_EQ(HtmlTextConverter::decodeEntities(u"&copy; &#169; &eacute;"_s), u"&copy; &#169; &eacute;"_s);
    EXPECT_EQ(HtmlTextConverter::decodeEntities(u"&amp;lt;"_s), u"&lt;"_s);
    EXPECT_EQ(HtmlTextConverter::decodeEntities(u"&amp;amp;&&lt;&;&amp"_s), u"&amp;&<&;&amp"_s);
}

// Decoding written the plain way: each entity replaced throughout the text in turn, "&amp;" last.
QString referenceDecoded(QString text)
{
    const std::pair<const char16_t*, const char16_t*> entities[] = {
        {u"&nbsp;", u" "},       {u"&lt;", u"<"},         {u"&gt;", u">"},         {u"&quot;", u"\""},
        {u"&#39;", u"'"},        {u"&apos;", u"'"},       {u"&mdash;", u"\u2014"}, {u"&ndash;", u"\u2013"},
        {u"&hellip;", u"\u2026"}, {u"&rsquo;", u"\u2019"}, {u"&lsquo;", u"\u2018"}, {u"&ldquo;", u"\u201C"},
        {u"&rdquo;", u"\u201D"}, {u"&amp;", u"&"},
    };
    for (const auto& [entity, replacement] : entities)
        text.replace(QString::fromUtf16(entity), QString::fromUtf16(replacement), Qt::CaseInsensitive);
    return text;
}

TEST(HtmlTextConverter, OnePassDecodingMeansWhatReplacingInTurnMeans)
{
    const QStringList pieces{u"&"_s,    u";"_s,     u"amp"_s,  u"AMP"_s,    u"lt"_s,   u"Gt"_s,  u"nbsp"_s,
                             u"#39"_s,  u"#"_s,     u"39"_s,   u"quot"_s,   u"hellip"_s, u"x"_s, u"&amp;"_s,
                             u"&lt;"_s, u"rdquo"_s, u"apos"_s, u"\u00e9"_s, u" "_s,     u"&&"_s};
    QRandomGenerator random(20260315);
    for (int round = 0; round < 5000; ++round) {
        QString text;
        const int count = random.bounded(1, 30);
        for (int i = 0; i < count; ++i)
            text += pieces.at(random.bounded(pieces.size()));
        ASSERT_EQ(HtmlTextConverter::decodeEntities(text), referenceDecoded(text)) << text.toStdString();
    }
}

TEST(HtmlTextConverter, BotWallPhrasesInTitleOrOpeningText)
{
    const QString ordinary = u"An ordinary article about bread. "_s.repeated(30);
    struct Case {
        QString title;
        QString text;
        bool wall;
    };
    const Case cases[] = {
        {u"Shop"_s, u"Please verify you are a human"_s, true},
        {u"Attention Required! | Cloud"_s, ordinary, true},
        {u"Shop"_s, ordinary.left(600) + u"captcha"_s, false},
        {u"Shop"_s, ordinary.left(593) + u"captcha"_s, true},
        {u"Bread"_s, ordinary, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlTextConverter::looksLikeBotWall(c.title, c.text), c.wall) << c.text.left(40).toStdString();
}

TEST(HtmlTextConverter, LeftCharactersKeepsWholeCharacters)
{
    const QString text = u"e\u0301e\u0301e\u0301"_s;  // three characters of two code units each
    EXPECT_EQ(TextLimits::firstCharacters(text, 2), u"e\u0301e\u0301"_s);
    EXPECT_EQ(TextLimits::firstCharacters(text, 3), text);
    EXPECT_EQ(TextLimits::firstCharacters(text, 0), QString());
}

// The passes written the plain way, with the patterns themselves; slow on hostile pages, but the
// meaning the linear scans must keep.
QString referencePlainText(QString text)
{
    for (const char* name : {"script", "style", "noscript", "svg", "head", "nav", "footer", "form", "header", "aside"}) {
        const QString n = QString::fromLatin1(name);
        text.replace(QRegularExpression(u"(?is)<"_s + n + u"\\b[^>]*>.*?</"_s + n + u">"_s), u" "_s);
    }
    text.replace(QRegularExpression(u"(?s)<!--.*?-->"_s), u" "_s);
    for (const char* name : {"main", "article"}) {
        const QString n = QString::fromLatin1(name);
        const auto match = QRegularExpression(u"(?is)<"_s + n + u"\\b[^>]*>(.*?)</"_s + n + u">"_s).match(text);
        if (match.hasMatch() && TextLimits::characterCount(match.captured(0)) >= 2001) {
            text = match.captured(0);
            break;
        }
    }
    text.replace(QRegularExpression(u"(?i)</(p|div|section|article|li|tr|h[1-6])>"_s), u"\n"_s);
    text.replace(QRegularExpression(u"(?i)<br\\s*/?>"_s), u"\n"_s);
    text.replace(QRegularExpression(u"<[^>]+>"_s), u" "_s);
    text = HtmlTextConverter::decodeEntities(text);
    QStringList lines;
    for (QString line : text.split(QRegularExpression(u"[\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]"_s))) {
        line.replace(QRegularExpression(u"[ \\t]+"_s), u" "_s);
        line = line.trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines.join(u'\n').trimmed();
}

std::optional<QString> referenceTitle(const QString& html)
{
    const auto match = QRegularExpression(u"(?i)<title[^>]*>(.*?)</title>"_s).match(html);
    if (!match.hasMatch())
        return std::nullopt;
    QString title = match.captured(0);
    title.replace(QRegularExpression(u"<[^>]+>"_s), u" "_s);
    title = HtmlTextConverter::decodeEntities(title).trimmed();
    return title.isEmpty() ? std::nullopt : std::optional<QString>(title);
}

TEST(HtmlTextConverter, ScansMeanWhatThePatternsMean)
{
    // Random pages built from the pieces the passes care about, nested and unclosed in every way.
    const QStringList pieces{u"<"_s,        u">"_s,          u"<p>"_s,         u"</p>"_s,       u"<script>"_s,
                             u"</script>"_s, u"<scripts>"_s, u"<SCRIPT a=1>"_s, u"</Script>"_s,  u"<head>"_s,
                             u"</head>"_s,   u"<header>"_s,  u"</header>"_s,   u"<!--"_s,       u"-->"_s,
                             u"<title>"_s,   u"</title>"_s,  u"<br/>"_s,       u"<br >"_s,      u"\n"_s,
                             u" "_s,         u"\t"_s,        u"word"_s,        u"&amp;"_s,      u"&lt;"_s,
                             u"<main>"_s,    u"</main>"_s,   u"<article x>"_s, u"</article>"_s, u"<>"_s,
                             u"</li>"_s,     u"<b>"_s,       u"</H3>"_s,       u"<nav"_s,       u"m"_s};
    QRandomGenerator random(20260314);
    for (int round = 0; round < 3000; ++round) {
        QString html;
        const int count = random.bounded(1, 40);
        for (int i = 0; i < count; ++i)
            html += pieces.at(random.bounded(pieces.size()));
        if (random.bounded(4) == 0)  // sometimes a main or article long enough to stand alone
            html.insert(random.bounded(html.size() + 1), u"<main>"_s + QString(2100, u'm') + u"</main>"_s);
        ASSERT_EQ(HtmlTextConverter::plainText(html), referencePlainText(html)) << html.toStdString();
        ASSERT_EQ(HtmlTextConverter::extractTitle(html), referenceTitle(html)) << html.toStdString();
    }
}

}  // namespace
