#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class SettingsStore;
class SymbolButton;
class WindowDragHandle;

// The strip along the top edge of the chat window: the button that shows or hides the conversation
// sidebar, and behind it a drag handle, so the empty rest of the strip moves a window that has no
// title bar of the desktop's. Where the desktop draws the title bar the row sits under it.
class TitleBarRow final : public QWidget {
    Q_OBJECT

public:
    // `height` and `leadingInset` in points; see heightFor() and leadingInsetFor().
    TitleBarRow(SettingsStore& settings, int height, int leadingInset, QWidget* parent = nullptr);

    // The row's height for a title-bar band of `topInset` points: the band, or 32 without one.
    static int heightFor(int topInset);
    // The empty space before the toggle: room for the window buttons over a band, else 12.
    static int leadingInsetFor(int topInset);

    SymbolButton* sidebarToggle() const { return m_toggle; }
    WindowDragHandle* dragHandle() const { return m_handle; }

    // Shows the sidebar when it is hidden and hides it when it is shown.
    void toggleSidebar();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QPointer<SettingsStore> m_settings;
    WindowDragHandle* m_handle;
    SymbolButton* m_toggle;
};
