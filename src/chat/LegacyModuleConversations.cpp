#include "chat/LegacyModuleConversations.h"

#include "app/Conversation.h"
#include "app/SettingsRepository.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>

#include <optional>

using namespace Qt::StringLiterals;

namespace LegacyModuleConversations {

namespace {

QString key() { return QString::fromUtf16(settingsKey); }

// The strings of a JSON array whose every element is a string; nothing for anything else.
std::optional<QStringList> stringArray(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue& element : document.array()) {
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

// A UUID in its standard textual form; QUuid alone would also take braces and read a malformed
// text as the nil UUID.
std::optional<QUuid> uuidFromText(const QString& text)
{
    static const QRegularExpression standardForm(
        u"\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"_s);
    if (!standardForm.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

// Titles of the conversations that earlier versions kept for their built-in pages. This build has
// never had such pages, so no title counts; the cleanup still records its (empty) result once.
const QSet<QString>& legacyModuleTitles()
{
    static const QSet<QString> titles;
    return titles;
}

}  // namespace

QSet<QUuid> legacyModuleConversationIDs(const SettingsRepository& settings)
{
    QSet<QUuid> ids;
    const std::optional<QByteArray> bytes = settings.data(key());
    if (!bytes)
        return ids;
    for (const QString& text : stringArray(*bytes).value_or(QStringList())) {
        if (const std::optional<QUuid> id = uuidFromText(text))
            ids.insert(*id);
    }
    return ids;
}

void storeLegacyModuleConversationIDs(const QList<QUuid>& ids, SettingsRepository& settings)
{
    QJsonArray array;
    for (const QUuid& id : ids)
        array.append(id.toString(QUuid::WithoutBraces).toUpper());
    settings.setData(QJsonDocument(array).toJson(QJsonDocument::Compact), key());
}

void cleanUpLegacyModuleConversations(ConversationRepository& repository, SettingsRepository& settings)
{
    if (settings.contains(key()))
        return;
    if (LocalDataVault::isDataLocked())
        return;
    QList<QUuid> found;
    for (const Conversation* conversation : repository.allConversations()) {
        if (legacyModuleTitles().contains(conversation->title()))
            found.append(conversation->id());
    }
    storeLegacyModuleConversationIDs(found, settings);
}

}  // namespace LegacyModuleConversations
