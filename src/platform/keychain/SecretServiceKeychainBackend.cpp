/*
 * Keeps each item in the session's keyring through libsecret, found by its service and account
 * attributes, with the protection as a third attribute. connect only checks that a service and its
 * default collection answer; later calls go through libsecret's password functions and block until
 * the keyring replies. The methods that search or change items hold the mutex throughout, so a
 * search and the store that follows it are not interleaved with another thread's work on this
 * object; store itself takes no lock and relies on its callers. A libsecret failure is caught in
 * an Error, whose report logs it and picks the status.
 */
#include "platform/keychain/SecretServiceKeychainBackend.h"

#include "support/Log.h"

#include <libsecret/secret.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// These names are saved in the keyring with each item, so after a change to one of them the items
// stored before would no longer be found.
constexpr char serviceAttribute[] = "service";
constexpr char accountAttribute[] = "account";
constexpr char protectionAttribute[] = "protection";
constexpr char plainProtection[] = "none";
constexpr char userPresenceProtection[] = "userPresence";

const SecretSchema* schema()
{
    static const SecretSchema value = [] {
        // Zero-filled first, so the attribute after the third has a null name, which is how
        // libsecret finds the end of the list.
        SecretSchema s{};
        s.name = "app.zaravel.Lumaret.KeychainItem";
        // Without flags libsecret also matches the schema's name, so searches and clears leave
        // alone the items that other programs stored under names of their own.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {serviceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {accountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {protectionAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

QByteArray protectionText(KeychainProtection protection)
{
    return protection == KeychainProtection::none ? QByteArray(plainProtection) : QByteArray(userPresenceProtection);
}

// Anything but the plain marker counts as protected, so an item of unknown form is never handed
// out without the user.
KeychainProtection protectionFromText(const char* text)
{
    return text && qstrcmp(text, plainProtection) == 0 ? KeychainProtection::none : KeychainProtection::userPresence;
}

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

// An empty search result is a null list, for which unique_ptr runs no deleter. Otherwise this
// frees the nodes and drops the reference held on each item.
struct ListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

// `text` ending as a sentence does.
QString sentence(const QString& text)
{
    const QString trimmed = text.trimmed();
    // An empty text stays empty instead of becoming a lone full stop; "Locked " becomes "Locked."
    // and "Why?" stays as it is.
    if (trimmed.isEmpty() || trimmed.endsWith(u'.') || trimmed.endsWith(u'!') || trimmed.endsWith(u'?'))
        return trimmed;
    return trimmed + u'.';
}

// A GError owned for the length of one call.
class Error {
public:
    Error() = default;
    // A copy would free the same GError a second time.
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error()
    {
        if (m_error)
            g_error_free(m_error);
    }
    // GLib expects the pointer to be null when a call starts, so one Error may serve several calls
    // in a row only as long as none of them has failed.
    GError** out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }

    // Reads the error without checking for null, as message and report do too, so call them only
    // after the bool test has said there is one. A locked keyring and a cancelled call have
    // statuses of their own; any other error becomes notAvailable.
    KeychainStatus status() const
    {
        if (m_error->domain == secret_error_get_quark() && m_error->code == SECRET_ERROR_IS_LOCKED)
            return KeychainStatus::interactionNotAllowed;
        if (m_error->domain == g_io_error_quark() && m_error->code == G_IO_ERROR_CANCELLED)
            return KeychainStatus::userCanceled;
        return KeychainStatus::notAvailable;
    }
    QString message() const { return QString::fromUtf8(m_error->message); }

    // Logs the failure (its description is private), leaves the keyring's words for the caller to
    // show, and gives its status.
    KeychainStatus report(QStringView what) const
    {
        Log::app().error(u"Secret Service %1 failed: %2", Log::pub(what), message());
        KeychainBackend::setFailureReason(u"The keyring said: %1"_s.arg(sentence(message())));
        return status();
    }

private:
    GError* m_error = nullptr;
};

// Only the parts given take part in a match: the service alone covers all its accounts, service
// and account cover the item in either protection, and all three pick one form. The keys are
// static strings, so the table frees only its copied values.
Attributes attributes(const QString& service, const QString* account = nullptr,
                      const QByteArray* protection = nullptr)
{
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(table.get(), const_cast<char*>(serviceAttribute), g_strdup(service.toUtf8().constData()));
    if (account)
        g_hash_table_insert(table.get(), const_cast<char*>(accountAttribute), g_strdup(account->toUtf8().constData()));
    if (protection)
        g_hash_table_insert(table.get(), const_cast<char*>(protectionAttribute), g_strdup(protection->constData()));
    return table;
}

QByteArray attributeOf(SecretRetrievable* item, const char* name)
{
    Attributes table(secret_retrievable_get_attributes(item));
    if (!table)
        return {};
    // Copies the text before the table is released. A missing attribute gives an empty array,
    // which protectionFromText then counts as protected.
    return QByteArray(static_cast<const char*>(g_hash_table_lookup(table.get(), name)));
}

SecretRetrievable* retrievable(gpointer data) { return static_cast<SecretRetrievable*>(data); }

}  // namespace

std::shared_ptr<SecretServiceKeychainBackend> SecretServiceKeychainBackend::connect(QString* error)
{
    Error failure;
    // Asking for an open session makes a service that cannot exchange secrets fail here, while
    // another store can still be chosen.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, failure.out());
    if (!service) {
        if (error)
            *error = failure ? failure.message() : u"no Secret Service"_s;
        return nullptr;
    }
    // Storing into a service without a default collection would only ask the user to make one.
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                         failure.out());
    // Released before the result is looked at, so neither way out below has to do it.
    g_object_unref(service);
    if (!collection) {
        if (error)
            *error = failure ? failure.message() : u"the Secret Service has no default collection"_s;
        return nullptr;
    }
    g_object_unref(collection);
    return std::shared_ptr<SecretServiceKeychainBackend>(new SecretServiceKeychainBackend());
}

QString SecretServiceKeychainBackend::name() const { return u"Secret Service"_s; }

// The protection comes as raw text rather than as the enum, so that update can hand back exactly
// what an item carries.
KeychainStatus SecretServiceKeychainBackend::store(const QString& service, const QString& account,
                                                   const QByteArray& value, const QByteArray& protection)
{
    // Only a readable title, such as "mail: anna"; items are found by their attributes, not by
    // this.
    const QByteArray label = (service + u": "_s + account).toUtf8();
    // The length is passed along, so a value with zero bytes inside it is stored whole.
    Value secret(secret_value_new(value.constData(), gssize(value.size()), "text/plain"));
    Error failure;
    // An item with exactly these attributes is replaced in place; otherwise a new one is made.
    if (!secret_password_storev_binary_sync(schema(), attributes(service, &account, &protection).get(),
                                            SECRET_COLLECTION_DEFAULT, label.constData(), secret.get(), nullptr,
                                            failure.out()))
        return failure ? failure.report(u"store") : KeychainStatus::notAvailable;
    return KeychainStatus::success;
}

KeychainLookup SecretServiceKeychainBackend::find(const QString& service, const QString& account)
{
    std::scoped_lock lock(m_mutex);
    Error failure;
    // ALL returns every match instead of just one, which the choice between two forms below needs.
    // UNLOCK lets the keyring ask the user to unlock it; the other searches leave it out, since
    // they read only attributes and not the secret.
    const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    ItemList items(secret_password_searchv_sync(schema(), attributes(service, &account).get(), flags, nullptr,
                                                failure.out()));
    if (failure)
        return {failure.report(u"search"), {}};
    if (!items)
        return {KeychainStatus::itemNotFound, {}};

    // Should an item exist in both forms (a move between protections that could not finish), the
    // protected one is the one that counts.
    SecretRetrievable* chosen = retrievable(items->data);
    KeychainProtection protection = protectionFromText(attributeOf(chosen, protectionAttribute).constData());
    // Stops at the first protected item: of the forms none and userPresence the second is chosen,
    // while a single plain item is kept as it is.
    for (GList* node = items->next; node && protection == KeychainProtection::none; node = node->next) {
        const auto other = protectionFromText(attributeOf(retrievable(node->data), protectionAttribute).constData());
        if (other == KeychainProtection::userPresence) {
            chosen = retrievable(node->data);
            protection = other;
        }
    }

    Value secret(secret_retrievable_retrieve_secret_sync(chosen, nullptr, failure.out()));
    if (failure)
        return {failure.report(u"read"), {}};
    // No secret and no error either is taken to mean that the item is still locked.
    if (!secret)
        return {KeychainStatus::interactionNotAllowed, {}};
    gsize length = 0;
    // The bytes belong to `secret`, so they are copied into the result before it is released, by
    // length and not up to the first zero byte.
    const gchar* bytes = secret_value_get(secret.get(), &length);
    return {KeychainStatus::success, {QByteArray(bytes, qsizetype(length)), protection}};
}

KeychainStatus SecretServiceKeychainBackend::update(const QString& service, const QString& account,
                                                    const QByteArray& value)
{
    std::scoped_lock lock(m_mutex);
    Error failure;
    ItemList items(secret_password_searchv_sync(schema(), attributes(service, &account).get(), SECRET_SEARCH_ALL,
                                                nullptr, failure.out()));
    if (failure)
        return failure.report(u"search");
    if (!items)
        return KeychainStatus::itemNotFound;
    // Storing with each item's own attributes replaces its value and keeps its protection.
    for (GList* node = items.get(); node; node = node->next) {
        // Kept as the item's own text. Going through the enum would turn an unrecognised text into
        // userPresence, and the store would then make a second item instead of replacing this one.
        const QByteArray protection = attributeOf(retrievable(node->data), protectionAttribute);
        if (const KeychainStatus status = store(service, account, value, protection);
            status != KeychainStatus::success)
            return status;
    }
    return KeychainStatus::success;
}

KeychainStatus SecretServiceKeychainBackend::add(const QString& service, const QString& account,
                                                 const QByteArray& value, KeychainProtection protection)
{
    std::scoped_lock lock(m_mutex);
    Error failure;
    // The search leaves the protection out, so an item in the other form counts as a duplicate
    // too. store alone would not notice it: it would replace an equal item or put a second form
    // beside the other.
    ItemList items(secret_password_searchv_sync(schema(), attributes(service, &account).get(), SECRET_SEARCH_ALL,
                                                nullptr, failure.out()));
    if (failure)
        return failure.report(u"search");
    if (items)
        return KeychainStatus::duplicateItem;
    return store(service, account, value, protectionText(protection));
}

KeychainStatus SecretServiceKeychainBackend::replace(const QString& service, const QString& account,
                                                     const QByteArray& value, KeychainProtection protection)
{
    std::scoped_lock lock(m_mutex);
    // The new form first; the old form goes only once the new one is stored.
    if (const KeychainStatus status = store(service, account, value, protectionText(protection));
        status != KeychainStatus::success)
        return status;
    // The protection is one of the attributes, so storing under a new one does not overwrite the
    // other form. After a change from none to userPresence the plain item is still there, and the
    // clear below removes it.
    const QByteArray old = protectionText(protection == KeychainProtection::none ? KeychainProtection::userPresence
                                                                               : KeychainProtection::none);
    Error failure;
    // The returned flag is not used, since false without an error only means that there was no old
    // form to clear.
    secret_password_clearv_sync(schema(), attributes(service, &account, &old).get(), nullptr, failure.out());
    return failure ? failure.report(u"clear") : KeychainStatus::success;
}

KeychainStatus SecretServiceKeychainBackend::remove(const QString& service, const QString& account)
{
    std::scoped_lock lock(m_mutex);
    Error failure;
    // Without the protection in the match both forms of the item go. The call gives false for an
    // error as well as for no match, so the error is checked first.
    const bool removed = secret_password_clearv_sync(schema(), attributes(service, &account).get(), nullptr,
                                                     failure.out());
    if (failure)
        return failure.report(u"clear");
    return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

KeychainStatus SecretServiceKeychainBackend::removeAll(const QString& service)
{
    std::scoped_lock lock(m_mutex);
    Error failure;
    // Matching on the service alone clears all its accounts in one call.
    const bool removed = secret_password_clearv_sync(schema(), attributes(service).get(), nullptr, failure.out());
    if (failure)
        return failure.report(u"clear");
    return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

KeychainAccounts SecretServiceKeychainBackend::accounts(const QString& service)
{
    std::scoped_lock lock(m_mutex);
    Error failure;
    ItemList items(secret_password_searchv_sync(schema(), attributes(service).get(), SECRET_SEARCH_ALL, nullptr,
                                                failure.out()));
    if (failure)
        return {failure.report(u"search"), {}};
    KeychainAccounts result;
    for (GList* node = items.get(); node; node = node->next) {
        const QString account = QString::fromUtf8(attributeOf(retrievable(node->data), accountAttribute));
        // An account stored in both protections comes back as two items but is listed once.
        if (!result.accounts.contains(account))
            result.accounts.append(account);
    }
    return result;
}
