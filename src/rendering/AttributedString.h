#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QTextLayout>

// Text with runs of inline attributes: the characters as they are shown, and for ranges of them
// emphasis, strong emphasis, code, strikethrough, a link target or a text colour. A value type;
// two are equal when their characters and their attributes are equal.
class AttributedString {
public:
    // The colours that code colouring sets; views turn them into the colours of the appearance.
    enum class TextColor { none, secondaryLabel, systemRed, systemPink, systemOrange };

    struct Attributes {
        bool emphasis = false;
        bool strong = false;
        bool code = false;
        bool strikethrough = false;
        QUrl link;  // empty when the range is no link
        TextColor color = TextColor::none;

        bool isPlain() const;
        bool operator==(const Attributes& other) const = default;
    };

    // A range of characters that carries attributes. Ranges without any attribute have no run.
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        Attributes attributes;

        bool operator==(const Run& other) const = default;
    };

    // How a view draws the attributes.
    struct Style {
        QFont codeFont;            // family of code spans (the size follows the surrounding text)
        bool darkAppearance = false;
        QColor linkColor;          // left alone when invalid
    };

    AttributedString() = default;
    explicit AttributedString(QString plain);

    const QString& text() const { return m_text; }
    // Attributed runs in order, none overlapping, none empty, neighbours never equal.
    const QList<Run>& runs() const { return m_runs; }
    bool isEmpty() const { return m_text.isEmpty(); }
    qsizetype size() const { return m_text.size(); }

    void append(QStringView text);
    void append(QStringView text, const Attributes& attributes);
    void append(const AttributedString& other);
    // The attributes of the character at `index` (plain outside every run).
    Attributes attributesAt(qsizetype index) const;

    // The runs as character formats for a QTextLayout.
    QList<QTextLayout::FormatRange> formatRanges(const Style& style) const;
    static QTextCharFormat charFormat(const Attributes& attributes, const Style& style);
    // The colour a view draws for `color` in the light or dark appearance.
    static QColor systemColor(TextColor color, bool darkAppearance);

    bool operator==(const AttributedString& other) const = default;

private:
    QString m_text;
    QList<Run> m_runs;
};

QString toRaw(AttributedString::TextColor color);
