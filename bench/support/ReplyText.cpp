/*
 * Builds a long Markdown reply from fixed templates, with no randomness, so the same length gives
 * the same text on every run. realisticReply() fills up with numbered prose sections to a share of
 * the length, inserts a code block, table or card, and repeats this with the next share. The small
 * builders take a number that varies their wording.
 */
#include "ReplyText.h"

#include <QtCore/QStringList>

namespace Bench {

namespace {

QString prose(int n)
{
    static const QStringList sentences{
        QStringLiteral("The **first** thing to check is whether the *lease* allows it, which most do."),
        QStringLiteral("See [the guide](https://example.com/guide) for the `--force` flag and its risks."),
        QStringLiteral("Prices rose ~~sharply~~ steadily over the last quarter, about 4.2% in all."),
        QStringLiteral("In short: keep the old value, write the new one, then swap them in one step."),
        QStringLiteral("A _careful_ reader will notice that the numbers above do not add up to 100."),
    };
    // Four of the five sentences, in rotation: n = 3 picks 3, 4, 0 and 1, so consecutive
    // paragraphs start differently.
    QStringList lines;
    for (int i = 0; i < 4; ++i)
        lines << sentences[(n + i) % sentences.size()];
    return lines.join(u' ');
}

QString section(int n)
{
    QString text;
    text += QStringLiteral("## Part %1: what changes\n\n").arg(n);
    text += prose(n) + u'\n' + prose(n + 1) + QStringLiteral("\n\n");
    text += QStringLiteral("- Keep the **receipt** for item %1\n- Ask for `form %1-B` at the desk\n"
                           "- Compare against [last year](https://example.com/%1)\n\n").arg(n);
    text += QStringLiteral("1. Open the settings\n2. Choose *Advanced*\n3. Confirm\n\n");
    text += QStringLiteral("> Note: the deadline for part %1 is the end of the month.\n\n").arg(n);
    text += prose(n + 2) + QStringLiteral("\n\n");
    return text;
}

QString codeBlock(int n)
{
    QString code = QStringLiteral("```python\n");
    // Both uses of %2 take i, so step_1_3 returns value * 3.5 + 0x1F.
    for (int i = 0; i < 40; ++i)
        code += QStringLiteral("def step_%1_%2(value):\n    # scale by the factor\n    return value * %2.5 + 0x1F  # \"done\"\n").arg(n).arg(i);
    return code + QStringLiteral("```\n\n");
}

QString table(int n)
{
    QString text = QStringLiteral("| Option | Cost | Range | Notes |\n|---|---:|:---:|---|\n");
    // Prices run from $30,000 to $59,000 and ranges from 200 to 229 mi.
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("| Model %1-%2 | $%3,000 | %4 mi | *good* for `city` use |\n").arg(n).arg(i).arg(30 + i).arg(200 + i);
    return text + u'\n';
}

QString statsCard()
{
    return QStringLiteral("```stat\n$32M | Asking price | +12%\n7.1% | Cap rate\n516 mi | Range | -3%\n```\n\n");
}

QString chartCard()
{
    QString text = QStringLiteral("```chart\ntype: line\ntitle: Price\n");
    // The month is padded to two digits; the values climb from 60731 to 68772.
    for (int i = 1; i <= 12; ++i)
        text += QStringLiteral("2024-%1-01 | $%2\n").arg(i, 2, 10, QLatin1Char('0')).arg(60000 + i * 731);
    return text + QStringLiteral("```\n\n");
}

}  // namespace

QString realisticReply(qsizetype length)
{
    QString text = QStringLiteral("# Answer\n\nHere is what I found.\n\n");
    int n = 0;
    // Adds whole sections, so it can overshoot the mark; when a block has already passed the mark
    // it adds nothing. The counter runs on across calls, so part numbers do not repeat.
    const auto fill = [&](qsizetype until) {
        while (text.size() < until)
            text += section(++n);
    };
    fill(length * 15 / 100);
    text += codeBlock(1);
    fill(length * 30 / 100);
    text += table(1);
    fill(length * 42 / 100);
    text += statsCard();
    fill(length * 55 / 100);
    text += codeBlock(2);
    fill(length * 68 / 100);
    text += table(2);
    fill(length * 80 / 100);
    text += codeBlock(3);
    fill(length * 92 / 100);
    text += chartCard();
    fill(length - 200);
    text += QStringLiteral("That is all; ask if anything is unclear.");
    // The last section may run past the length, so the cut can fall in the middle of it and drop
    // the closing sentence.
    return text.left(length);
}

}  // namespace Bench
