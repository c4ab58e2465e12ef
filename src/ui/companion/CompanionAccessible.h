#pragma once

#include <QtWidgets/QAccessibleWidget>

// What screen readers are given for the companion's views: the companion as an image named by its
// state (left out where it is hidden from them), the greeting as decoration with nothing to read,
// and the speech bubble as one text whose name carries the whole message. The views install it
// when they are made.
class CompanionAccessible final : public QAccessibleWidget {
public:
    // Installs, once, the factory that gives CompanionAnimationView, CompanionGreetingView and
    // CompanionSpeechBubble their interfaces.
    static void install();

    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    enum class Kind { companion, greeting, bubble };
    CompanionAccessible(QWidget* widget, Kind kind);
    static QAccessibleInterface* make(const QString& className, QObject* object);

    Kind m_kind;
};
