#pragma once

#include "providers/ModelServerApp.h"

#include <QtWidgets/QWidget>

#include <optional>

class QLabel;
class QPushButton;

// The small orange-tinted box that tells the user how to make the model server on another computer
// accept connections from the network, for the server software they said runs there: for Ollama a
// one-line command for a Linux computer with a copy button, then the line for a Mac, marked so; for
// LM Studio where to turn on serving on the local network; for anything else the general rule; then
// a reminder that both computers must share a network. The caller decides when it is shown. Copying
// is an ordinary copy (not marked secret, never cleared later); once copied the button reads
// "Copied" for the rest of the box's life.
class NetworkAccessHelpView final : public QWidget {
    Q_OBJECT

public:
    explicit NetworkAccessHelpView(ModelServerApp app, QWidget* parent = nullptr);

    ModelServerApp app() const { return m_app; }
    bool copied() const { return m_copied; }

    // The instruction for `app`, and the command that goes with it (Ollama only): for a Linux
    // computer, where the runtime runs as its installer set it up. The command for a Mac follows,
    // marked as such, with no copy button of its own (it can be selected).
    static QString instruction(ModelServerApp app);
    static std::optional<QString> command(ModelServerApp app);
    static std::optional<QString> macCommand(ModelServerApp app);

    // The copy button (none unless the app has a command).
    QPushButton* copyButton() const { return m_copyButton; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void copyCommand();
    void recolour();

    const ModelServerApp m_app;
    QPushButton* m_copyButton = nullptr;
    QLabel* m_instruction;
    QLabel* m_macInstruction = nullptr;
    QLabel* m_footnote;
    bool m_copied = false;
};
