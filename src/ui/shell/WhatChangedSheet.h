#pragma once

#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <functional>

class ProminentButton;

// The notice shown once after the update that made the application a single private chat: what
// changed, what stayed, and "Got it", which runs `onDismiss`. Presented window-modal over the main
// window; Escape and the window's close button do not dismiss it, and its text can be selected.
class WhatChangedSheet final : public QDialog {
    Q_OBJECT

public:
    WhatChangedSheet(std::function<void()> onDismiss, QWidget* parent = nullptr);

    // The notice's five paragraphs, in order.
    static const QStringList& whatChangedParagraphs();

    ProminentButton* gotItButton() const { return m_gotIt; }

    // Only "Got it" dismisses the sheet.
    void reject() override {}

private:
    std::function<void()> m_onDismiss;
    ProminentButton* m_gotIt;
};
