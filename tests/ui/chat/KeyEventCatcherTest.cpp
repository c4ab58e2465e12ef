// The window's key catchers: Ctrl-V with an image alone on the clipboard and a plain Escape go to
// their owners before the focused view, and only what the owner handled is consumed. Keys are
// delivered to the window, as the platform delivers them.
#include "ui/chat/EscapeKeyCatcher.h"
#include "ui/chat/ImagePasteCatcher.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A focusable view that records the keys that reach it.
class KeyRecorder final : public QWidget {
public:
    explicit KeyRecorder(QWidget* parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The modifier keys pressed on the way to the key itself are not what the test looks for.
        static const QList<int> modifiers{Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta};
        if (!modifiers.contains(event->key()))
            keys.append(event->key());
    }
};

// A window whose focused view records keys, with a catcher behind it.
struct CatcherWindow {
    CatcherWindow()
    {
        window.resize(200, 100);
        focused->resize(200, 100);
        window.show();
        QApplication::setActiveWindow(&window);
        focused->setFocus();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* target = nullptr)
    {
        QTest::keyClick((target ? target : &window)->windowHandle(), key, modifiers);
    }

    // A press with the window system's modifier state (`nativeModifiers`, the X11 state mask), sent to
    // the window as the platform sends it.
    void pressWithState(Qt::Key key, Qt::KeyboardModifiers modifiers, quint32 nativeModifiers)
    {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, 0, 0, nativeModifiers);
        QCoreApplication::sendEvent(window.windowHandle(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, 0, 0, nativeModifiers);
        QCoreApplication::sendEvent(window.windowHandle(), &up);
    }

    QWidget window;
    KeyRecorder* focused = new KeyRecorder(&window);
};

enum class Clipboard { imageOnly, imageFileOnly, textOnly, imageAndText, imageAndBlankText, nothing };

void fillClipboard(Clipboard content)
{
    auto* mime = new QMimeData;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    switch (content) {
    case Clipboard::imageOnly:
        mime->setImageData(image);
        break;
    case Clipboard::imageFileOnly:
        mime->setUrls({QUrl::fromLocalFile(u"/tmp/holiday.PNG"_s)});
        break;
    case Clipboard::textOnly:
        mime->setText(u"plain words"_s);
        break;
    case Clipboard::imageAndText:
        mime->setImageData(image);
        mime->setText(u"a copied web page"_s);
        break;
    case Clipboard::imageAndBlankText:
        mime->setImageData(image);
        mime->setText(QString());
        break;
    case Clipboard::nothing:
        break;
    }
    QGuiApplication::clipboard()->setMimeData(mime);
}

// The X11 state bits of the lock keys.
constexpr quint32 capsLock = 0x2;  // LockMask
constexpr quint32 numLock = 0x10;  // Mod2Mask

struct PasteCase {
    const char* name;
    Clipboard clipboard;
    Qt::KeyboardModifiers modifiers;
    bool ownerTakes;
    int asked;    // calls of the owner's closure
    bool passed;  // the key reached the focused view
    std::optional<quint32> state = std::nullopt;  // the window system's modifier state, when given
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class ImagePasteCatcherTest : public ::testing::TestWithParam<PasteCase> {};

TEST_P(ImagePasteCatcherTest, AsksTheOwnerOnlyForAnImageAloneAndConsumesOnlyWhatItTook)
{
    const PasteCase& c = GetParam();
    CatcherWindow w;
    int asked = 0;
    ImagePasteCatcher catcher(w.window, [&] {
        ++asked;
        return c.ownerTakes;
    });
    fillClipboard(c.clipboard);
    if (c.state)
        w.pressWithState(Qt::Key_V, c.modifiers, *c.state);
    else
        w.press(Qt::Key_V, c.modifiers);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(w.focused->keys, c.passed ? QList<int>{Qt::Key_V} : QList<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Pastes, ImagePasteCatcherTest,
    ::testing::Values(PasteCase{"imageTaken", Clipboard::imageOnly, Qt::ControlModifier, true, 1, false},
                      PasteCase{"imageFileTaken", Clipboard::imageFileOnly, Qt::ControlModifier, true, 1, false},
                      // The owner found nothing to take after all: the paste goes on.
                      PasteCase{"imageDeclined", Clipboard::imageOnly, Qt::ControlModifier, false, 1, true},
                      PasteCase{"blankTextIsNoText", Clipboard::imageAndBlankText, Qt::ControlModifier, true, 1, false},
                      PasteCase{"textPastes", Clipboard::textOnly, Qt::ControlModifier, true, 0, true},
                      PasteCase{"imageWithTextIsText", Clipboard::imageAndText, Qt::ControlModifier, true, 0, true},
                      PasteCase{"emptyClipboard", Clipboard::nothing, Qt::ControlModifier, true, 0, true},
                      PasteCase{"shiftHeld", Clipboard::imageOnly, Qt::ControlModifier | Qt::ShiftModifier, true, 0,
                                true},
                      PasteCase{"altHeld", Clipboard::imageOnly, Qt::ControlModifier | Qt::AltModifier, true, 0, true},
                      PasteCase{"noControl", Clipboard::imageOnly, Qt::NoModifier, true, 0, true},
                      // Caps Lock on is a modifier too; Num Lock is not.
                      PasteCase{"capsLockOn", Clipboard::imageOnly, Qt::ControlModifier, true, 0, true,
                                capsLock | 0x4},
                      PasteCase{"numLockOn", Clipboard::imageOnly, Qt::ControlModifier, true, 1, false, numLock | 0x4},
                      PasteCase{"noLockOn", Clipboard::imageOnly, Qt::ControlModifier, true, 1, false, 0x4}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ImagePasteCatcher, WatchesOnlyItsOwnWindowAndNothingOnceItIsGone)
{
    CatcherWindow mine;
    CatcherWindow other;
    int asked = 0;
    auto catcher = std::make_unique<ImagePasteCatcher>(mine.window, [&] {
        ++asked;
        return true;
    });
    fillClipboard(Clipboard::imageOnly);
    other.press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(other.focused->keys, QList<int>{Qt::Key_V});

    // A key of another letter is no paste.
    mine.press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(asked, 0);

    catcher.reset();
    mine.press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(mine.focused->keys, (QList<int>{Qt::Key_C, Qt::Key_V}));
}

TEST(EscapeKeyCatcher, TakesAPlainEscapeInItsWindowWhenTheOwnerHandlesIt)
{
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool otherWindow;
        bool handled;
        int asked;
        bool passed;
        std::optional<quint32> state = std::nullopt;  // the window system's modifier state, when given
    };
    for (const Case& c : {Case{"handled", Qt::NoModifier, false, true, 1, false},
                          Case{"declined", Qt::NoModifier, false, false, 1, true},
                          Case{"withShift", Qt::ShiftModifier, false, true, 0, true},
                          Case{"withControl", Qt::ControlModifier, false, true, 0, true},
                          Case{"anotherWindow", Qt::NoModifier, true, true, 0, true},
                          // Caps Lock on is a modifier too; Num Lock is not.
                          Case{"withCapsLock", Qt::NoModifier, false, true, 0, true, capsLock},
                          Case{"withCapsAndNumLock", Qt::NoModifier, false, true, 0, true, capsLock | numLock},
                          Case{"withNumLock", Qt::NoModifier, false, true, 1, false, numLock},
                          Case{"noLockState", Qt::NoModifier, false, true, 1, false, 0u}}) {
        SCOPED_TRACE(c.name);
        CatcherWindow mine;
        CatcherWindow other;
        int asked = 0;
        EscapeKeyCatcher catcher(mine.window, [&] {
            ++asked;
            return c.handled;
        });
        CatcherWindow& target = c.otherWindow ? other : mine;
        if (c.state)
            target.pressWithState(Qt::Key_Escape, c.modifiers, *c.state);
        else
            target.press(Qt::Key_Escape, c.modifiers);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(target.focused->keys, c.passed ? QList<int>{Qt::Key_Escape} : QList<int>{});
    }
}

}  // namespace
