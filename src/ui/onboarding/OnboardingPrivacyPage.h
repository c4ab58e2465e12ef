#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

// "Your data": six rows on what stays on this computer and what leaves it.
class OnboardingPrivacyPage final : public QWidget {
    Q_OBJECT

public:
    // `privateCloud`: whether this build has a private cloud; without one the texts say so once and
    // describe only where replies come from here.
    explicit OnboardingPrivacyPage(bool privateCloud, QWidget* parent = nullptr);

    // The rows' texts on where a chat goes, and on the reply modes.
    static QString whereChatsGoText(bool privateCloud);
    static QString replyModesText(bool privateCloud);
};
