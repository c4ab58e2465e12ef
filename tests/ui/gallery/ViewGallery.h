#pragma once

#include "app/AppAppearance.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class QScreen;
class QWidget;
class ShellWindowPort;

namespace TestSupport {
class AppStateFixture;
}

// The view gallery: a program (not the application) that shows every view in its states with
// fixture data and writes one PNG per view, state and appearance, for review.
//
// A view joins with one registration in its own gallery file (listed in tests/ui/CMakeLists.txt):
//
//     GALLERY_VIEW(titleRow) { ...build the view...; gallery.shot(view, u"title-row-open"_s); }
//
// Each registered function runs once per appearance (light, dark, gallery); the pictures are
// named <name>-<appearance>.png.
class ViewGallery {
public:
    using Render = std::function<void(ViewGallery&)>;

    // Adds a view to the gallery; used through GALLERY_VIEW.
    struct Registration {
        Registration(const char* name, Render render);
    };

    // With `checkWords`, each view is shown in one appearance and no picture is written: the texts it
    // shows (labels, buttons, tooltips, accessible names, list rows, menus and open dialogs) are read
    // instead, and every one that names another desktop is kept as an offence.
    explicit ViewGallery(QString folder, bool checkWords = false);
    // With `checkAccessibility`, each view is shown in one appearance and no picture is written: the
    // accessible tree of each state (and of what it opened on top) is walked as a screen reader reads
    // it, and every control a keyboard or screen-reader user cannot identify is kept as an offence,
    // as is every label of the table in AccessibilityLabels that a shown view does not give.
    ViewGallery(QString folder, bool checkWords, bool checkAccessibility);
    ~ViewGallery();

    // Renders every registered view whose name contains `filter` (all when empty); the number of
    // pictures written, or of views read when checking words.
    int run(const QString& filter);
    // "<view>: <word> in: <text>", one for each shown text that names another desktop; when checking
    // accessibility, "<view>: <role> <class> <parent chain> at <geometry>: <what is wrong>".
    const QStringList& offences() const { return m_offences; }
    // When checking accessibility, the named elements announced as fillers, in the same form.
    const QStringList& accessibilityNotes() const { return m_accessibilityNotes; }

    // The appearance being shown.
    AppAppearance appearance() const { return m_appearance; }
    // Writes `widget` (resized to `size` when given, laid out and shown offscreen) as
    // <name>-<appearance>.png.
    void shot(QWidget& widget, const QString& name, QSize size = {});
    // Writes the whole of `screen` with `window` where it lies on it, as
    // <name>-<screen>-<appearance>.png: the desktop, the window's frame (its title bar and borders)
    // and the window; what lies outside the screen is cut off, as a user would find it.
    void screenShot(QWidget& window, const QScreen& screen, const QString& name);

    // A fresh application state over a temporary data folder with the desktop's windows, the app
    // lock enabled and onboarding done; it lives until the next call or the end of the view. Its
    // built-in search service is at `builtInSearchOrigin` (nothing: the build's, which has none).
    AppState& state(bool whatChangedNoticeDue = false, bool brokenStore = false,
                    std::optional<QUrl> builtInSearchOrigin = std::nullopt);
    ShellWindowPort& windows();
    void lock();
    void unlock();

private:
    class Fixture;

    void checkWordsOf(QWidget& widget, const QString& name);
    void checkAccessibilityOf(QWidget& widget, const QString& name);
    void checkLabels();

    QString m_folder;
    bool m_checkWords = false;
    bool m_checkAccessibility = false;
    QStringList m_accessibilityNotes;
    // The registered view being shown, and the names and descriptions each shown view gave.
    QString m_view;
    QHash<QString, QSet<QString>> m_spoken;
    QStringList m_offences;
    AppAppearance m_appearance = AppAppearance::light;
    int m_written = 0;
    std::unique_ptr<Fixture> m_fixture;
};

#define GALLERY_CONCAT_(a, b) a##b
#define GALLERY_CONCAT(a, b) GALLERY_CONCAT_(a, b)
#define GALLERY_VIEW(name)                                                                                          \
    static void GALLERY_CONCAT(galleryView_, name)(ViewGallery & gallery);                                         \
    static const ViewGallery::Registration GALLERY_CONCAT(galleryRegistration_, name)(#name,                       \
                                                                                      GALLERY_CONCAT(galleryView_, name)); \
    static void GALLERY_CONCAT(galleryView_, name)(ViewGallery & gallery)
