/*
 * Edits and searches the field list by linear scans that ignore case in names.
 */
#include "network/HttpHeaders.h"

void HttpHeaders::set(const QByteArray& name, QByteArray value)
{
    // Removing first means the new field goes to the end of the list, not to the old one's place.
    remove(name);
    m_fields.append({name, std::move(value)});
}

void HttpHeaders::remove(const QByteArray& name)
{
    m_fields.removeIf([&name](const Field& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
}

std::optional<QByteArray> HttpHeaders::value(const QByteArray& name) const
{
    for (const Field& field : m_fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return std::nullopt;
}
