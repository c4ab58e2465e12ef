#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class QKeyEvent;
class QMimeData;
class QWidget;

// Catches Ctrl-V in one window while the clipboard holds an image and no text, before the focused
// view sees the key, and hands it to its owner. A paste the owner took is consumed; any other (the
// owner answered false, text on the clipboard, another window, other modifiers) goes on to the
// focused view as usual.
//
// It sees a key press when the press reaches the window of `host`, which is where the platform
// delivers it: the check of the window happens at each press, so moving the host to another window
// needs nothing. Main thread only.
class ImagePasteCatcher final : public QObject {
    Q_OBJECT

public:
    ImagePasteCatcher(QWidget& host, std::function<bool()> onImagePaste, QObject* parent = nullptr);
    ~ImagePasteCatcher() override;

    // The owner's latest closure; true means it took the paste.
    void setOnImagePaste(std::function<bool()> onImagePaste) { m_onImagePaste = std::move(onImagePaste); }

    // Ctrl and V alone (Shift, Alt or Meta held, Caps Lock on, or a layout where that key gives
    // another character, is no paste of an image).
    static bool isPasteKey(const QKeyEvent& event);
    // An image (image data, or a local image file) and no plain text that is not empty.
    static bool offersImageOnly(const QMimeData* mime);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_host;
    std::function<bool()> m_onImagePaste;
};
