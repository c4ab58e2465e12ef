#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <exception>
#include <vector>

// A strict reader of JSON text (RFC 8259) for documents that decide trust. It accepts exactly the
// grammar and nothing besides: one value with optional white space around it, UTF-8 only (no byte
// order mark, no overlong forms, no encoded surrogates), no lone surrogates in \u escapes, no raw
// control characters in strings, and no object that repeats a key (compared after unescaping), so
// no two readers can see different documents in the same bytes. Numbers keep the text they were
// written as, so a caller can tell 1 from 1.0, 1e0 or -0. Nesting and size are capped before any
// work is done on them.
class StrictJson {
    class Reader;

public:
    struct Limits {
        qsizetype maximumBytes = 1048576;
        int maximumDepth = 32;  // arrays and objects inside one another, the outermost counted
    };

    class Value {
    public:
        enum class Type { null, boolean, number, string, array, object };

        Type type() const { return m_type; }
        bool isNull() const { return m_type == Type::null; }
        bool isBoolean() const { return m_type == Type::boolean; }
        bool isNumber() const { return m_type == Type::number; }
        bool isString() const { return m_type == Type::string; }
        bool isArray() const { return m_type == Type::array; }
        bool isObject() const { return m_type == Type::object; }

        // Each accessor gives the empty value when the type differs.
        bool boolean() const { return m_boolean; }
        // The number exactly as written ("1", "1.0", "-0", "1E+2").
        const QByteArray& numberText() const { return m_text; }
        const QString& string() const { return m_string; }
        // The elements of an array, or the member values of an object in file order.
        const std::vector<Value>& elements() const { return m_elements; }
        // The member names of an object in file order (parallel to elements()).
        const QList<QString>& keys() const { return m_keys; }
        // The member of an object named `key`, or null when there is none.
        const Value* member(QStringView key) const;

    private:
        friend class Reader;

        Type m_type = Type::null;
        bool m_boolean = false;
        QByteArray m_text;
        QString m_string;
        std::vector<Value> m_elements;
        QList<QString> m_keys;
    };

    class Error final : public std::exception {
    public:
        enum class Kind {
            tooLarge,             // more bytes than the limit
            tooDeep,              // more nesting than the limit
            unexpectedEnd,        // the text ends inside a value, or holds no value
            unexpectedCharacter,  // a byte the grammar does not allow here
            invalidNumber,        // a number that breaks the number grammar
            invalidUtf8,          // a string byte sequence that is not well-formed UTF-8
            invalidEscape,        // a backslash not followed by one of the allowed escapes
            loneSurrogate,        // a \u escape of half a surrogate pair without its other half
            controlCharacter,     // a byte below 0x20 inside a string
            duplicateKey,         // an object names one key twice
            trailingData,         // something other than white space after the value
        };

        Error(Kind kind, qsizetype offset);

        Kind kind() const { return m_kind; }
        // The byte offset where the fault was found.
        qsizetype offset() const { return m_offset; }
        const char* what() const noexcept override;

        friend bool operator==(const Error& a, const Error& b)
        {
            return a.m_kind == b.m_kind && a.m_offset == b.m_offset;
        }

    private:
        Kind m_kind;
        qsizetype m_offset;
        QByteArray m_what;
    };

    static const char* kindName(Error::Kind kind);

    // Reads one JSON text; throws Error at the first fault. Without limits, the default ones.
    static Value parse(QByteArrayView text);
    static Value parse(QByteArrayView text, const Limits& limits);
};
