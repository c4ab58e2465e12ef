// Tool arguments as the model wrote them: every key of the arguments read as text and as a number,
// and the call's one-line summary.

#include "FuzzSupport.h"

#include "providers/AIToolCall.h"
#include "providers/ToolArguments.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    // A key taken from the input joins the document's own keys, so names the arguments may lack
    // are looked up too.
    const QString extraKey = QString::fromUtf8(input.takeField());
    const QString arguments = QString::fromUtf8(input.rest());

    QStringList keys{extraKey};
    const QJsonDocument document = QJsonDocument::fromJson(arguments.toUtf8());
    // For text that is no JSON object only the extra key remains; object() is then empty and
    // value() undefined, so the typed checks below are skipped while both readers still run.
    if (document.isObject())
        keys += document.object().keys();

    for (const QString& key : std::as_const(keys)) {
        const std::optional<QString> text = toolStringArgument(key, arguments);
        const std::optional<double> number = toolNumberArgument(key, arguments);
        if (number)
            FUZZ_CHECK(std::isfinite(*number));
        const QJsonValue value = document.object().value(key);
        if (value.isDouble() && std::isfinite(value.toDouble())) {
            // A number's text spells the same number.
            FUZZ_CHECK(text.has_value() && number.has_value());
            bool parsed = false;
            FUZZ_CHECK(text->toLatin1().toDouble(&parsed) == *number && parsed);
        }
        if (value.isBool())
            FUZZ_CHECK(text == (value.toBool() ? u"1"_s : u"0"_s));
        if (value.isString())
            FUZZ_CHECK(text == value.toString());
    }

    // The arguments go in as they are, line feeds and broken JSON included.
    const AIToolCall call{u"call_0"_s, u"tool"_s, arguments};
    FUZZ_CHECK(!call.summaryLine().contains(u'\n'));
    return 0;
}
