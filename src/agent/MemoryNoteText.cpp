/*
 * Normalises note text in single passes over its UTF-16 units: one function builds the key for
 * comparing notes, one strips blanks from the ends and one flattens line breaks. They keep no
 * state and share only the character tests at the top. Blanks and line breaks are disjoint sets,
 * which is why trimming stops at a break.
 */
#include "agent/MemoryNoteText.h"


using namespace Qt::StringLiterals;

namespace {

// Takes a whole code point, since half of a surrogate pair has no letter category.
bool isKeyCharacter(char32_t codePoint)
{
    const QChar::Category category = QChar::category(codePoint);
    switch (category) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

}  // namespace

namespace MemoryNoteText {

QString key(const QString& text)
{
    // Composing comes after lowercasing so that the lowered text is what ends up composed.
    const QString lowered = text.toLower().normalized(QString::NormalizationForm_C);
    QString result;
    result.reserve(lowered.size());
    bool inRun = false;
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        const QChar unit = lowered.at(i);
        char32_t codePoint = unit.unicode();
        qsizetype units = 1;
        // An unpaired surrogate stays a single unit and separates runs like punctuation.
        if (unit.isHighSurrogate() && i + 1 < lowered.size() && lowered.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, lowered.at(i + 1));
            units = 2;
        }
        if (isKeyCharacter(codePoint)) {
            // Written only when a later run starts, so no space leads or trails: "don't!" gives
            // "don t".
            if (!inRun && !result.isEmpty())
                result += u' ';
            inRun = true;
            result += QStringView(lowered).sliced(i, units);
        } else {
            inRun = false;
        }
        // Skips the second half of a pair; the loop adds the other step.
        i += units - 1;
    }
    return result;
}

QString trimmedOfBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    // All-blank text leaves begin equal to end and gives an empty string.
    return text.sliced(begin, end - begin);
}

QString withLineBreaksAsSpaces(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isLineBreak(c)) {
            result += c;
            continue;
        }
        // CR LF is one break.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        result += u' ';
    }
    return result;
}

}  // namespace MemoryNoteText
