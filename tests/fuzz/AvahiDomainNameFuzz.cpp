// The reader of the Avahi daemon's escaped names: every name it takes has labels of 1 to 63 bytes
// of UTF-8 with no NUL, written again in the daemon's escaped form they read back the same, and it
// agrees with the daemon's own label reader (libavahi-common) on what is a name and what its labels
// are, but where this reader is stricter on purpose: no empty label, no text over 1013 bytes.

#include "FuzzSupport.h"

#include "platform/zeroconf/AvahiDomainName.h"

#include <avahi-common/domain.h>

#include <optional>

namespace {

// The daemon's escaped form of one label: letters, digits, '-' and '_' as they are, '.' and '\'
// after a backslash, every other byte as three decimal digits.
QByteArray escapedAsTheDaemonWrites(const QByteArray& label)
{
    QByteArray text;
    for (const char c : label) {
        const auto byte = std::uint8_t(c);
        if (c == '.' || c == '\\') {
            text += '\\';
            text += c;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            text += c;
        } else {
            text += '\\';
            text += char('0' + byte / 100);
            text += char('0' + byte / 10 % 10);
            text += char('0' + byte % 10);
        }
    }
    return text;
}

// The labels as libavahi-common reads them; none where it refuses one. Empty labels are kept.
std::optional<QList<QByteArray>> labelsAsAvahiReadsThem(const QByteArray& text)
{
    QList<QByteArray> labels;
    const char* position = text.constData();
    while (*position) {
        char label[AVAHI_LABEL_MAX];
        if (!avahi_unescape_label(&position, label, sizeof label))
            return std::nullopt;
        labels.append(QByteArray(label));
    }
    return labels;
}

// Whether `label` holds a Unicode noncharacter, which libavahi-common refuses and Qt reads.
bool holdsNoncharacter(const QString& label)
{
    for (const char32_t c : label.toUcs4()) {
        if ((c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe)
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
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QStringList> labels = AvahiDomainName::labels(text);
    const std::optional<QString> host = AvahiDomainName::hostName(text);
    FUZZ_CHECK(host.has_value() <= labels.has_value());

    if (labels) {
        FUZZ_CHECK(!labels->isEmpty());
        QByteArray again;
        bool dotInside = false;
        for (const QString& label : *labels) {
            const QByteArray bytes = label.toUtf8();
            FUZZ_CHECK(!bytes.isEmpty() && bytes.size() <= AvahiDomainName::maximumLabelBytes);
            FUZZ_CHECK(!bytes.contains('\0'));
            FUZZ_CHECK(QString::fromUtf8(bytes) == label);
            dotInside = dotInside || label.contains(u'.');
            again += (again.isEmpty() ? "" : ".") + escapedAsTheDaemonWrites(bytes);
        }
        if (again.size() <= AvahiDomainName::maximumTextBytes)
            FUZZ_CHECK(AvahiDomainName::labels(again) == labels);
        FUZZ_CHECK(host.has_value() == !dotInside);
        if (host) {
            FUZZ_CHECK(*host == labels->join(u'.'));
            FUZZ_CHECK(AvahiDomainName::hostName(AvahiDomainName::escaped(*host)) == host);
        }
    }

    // The daemon's own reader, on texts it can be given (a C string).
    if (text.contains('\0'))
        return 0;
    const std::optional<QList<QByteArray>> avahi = labelsAsAvahiReadsThem(text);
    if (labels) {
        bool noncharacter = false;
        for (const QString& label : *labels)
            noncharacter = noncharacter || holdsNoncharacter(label);
        FUZZ_CHECK(avahi.has_value() || noncharacter);
        if (avahi) {
            FUZZ_CHECK(avahi->size() == labels->size());
            for (qsizetype i = 0; i < avahi->size(); ++i)
                FUZZ_CHECK(avahi->at(i) == labels->at(i).toUtf8());
        }
    } else if (avahi && text.size() <= AvahiDomainName::maximumTextBytes) {
        // Refused here but read there: only for an empty label.
        FUZZ_CHECK(avahi->isEmpty() || avahi->contains(QByteArray()));
    }
    return 0;
}
