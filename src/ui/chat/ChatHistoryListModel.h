#pragma once

#include "chat/ConversationSidebar.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QUuid>

#include <optional>

// The rows the conversation sidebar's list shows: the filtered conversation summaries, in order,
// and which of them is the open conversation. Setting an equal list changes nothing; a list with
// the same conversations in the same order only updates the rows whose title changed, so a rename
// keeps the list where it is.
class ChatHistoryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    using Summary = ConversationSidebar::Row;

    enum Role { IdRole = Qt::UserRole + 1, IsCurrentRole };

    explicit ChatHistoryListModel(QObject* parent = nullptr);

    const QList<Summary>& summaries() const { return m_summaries; }
    void setSummaries(const QList<Summary>& summaries);
    const std::optional<QUuid>& currentID() const { return m_currentID; }
    void setCurrentID(const std::optional<QUuid>& id);

    // The summary shown in `row`; nothing outside the list.
    std::optional<Summary> summaryAt(int row) const;
    // The row of the open conversation; -1 when it is not listed.
    int currentRow() const;
    // The row of the conversation `id`; -1 when it is not listed.
    int rowOf(const std::optional<QUuid>& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<Summary> m_summaries;
    std::optional<QUuid> m_currentID;
};
