#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

// "Your data": six rows on what stays on this computer and what leaves it.
class OnboardingPrivacyPage final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingPrivacyPage(QWidget* parent = nullptr);

    // The rows' texts that are built once per process: where a chat goes, and the reply modes.
    static const QString& whereChatsGoText();
    static const QString& replyModesText();
};
