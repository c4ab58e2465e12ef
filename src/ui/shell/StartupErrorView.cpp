#include "ui/shell/StartupErrorView.h"

#include "app/PersistenceError.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

StartupErrorView::StartupErrorView(const PersistenceError& error, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("startupError"));
    auto* message = new QLabel(error.message(), this);
    message->setObjectName(QStringLiteral("startupErrorMessage"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    QFont heading = message->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    heading.setBold(true);
    message->setFont(heading);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->addStretch();
    layout->addWidget(message);
    if (const std::optional<QString> suggestion = error.suggestion()) {
        auto* hint = new QLabel(*suggestion, this);
        hint->setObjectName(QStringLiteral("startupErrorSuggestion"));
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        layout->addWidget(hint);
    }
    layout->addStretch();
}
