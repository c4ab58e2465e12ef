#include "gallery/ViewGallery.h"

#include "gallery/AccessibilityCheck.h"
#include "gallery/AccessibilityLabels.h"

#include "app/SettingsStore.h"
#include "appstate/AppStateFixture.h"
#include "store/ChatStoreLocation.h"
#include "support/Constants.h"
#include "support/EventLoop.h"
#include "support/OffscreenScreens.h"
#include "support/OtherDesktopWords.h"
#include "support/SharedFolderModes.h"
#include "support/Task.h"
#include "ui/shell/ShellWindowPort.h"

#include <QtCore/QAbstractAnimation>
#include <QtCore/QAbstractItemModel>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

std::vector<std::pair<QString, ViewGallery::Render>>& registry()
{
    static std::vector<std::pair<QString, ViewGallery::Render>> views;
    return views;
}

// What a user reads of a view's accessible tree: the name, description and value of each element,
// down to a bounded depth and count (a painted list names its rows through it).
void addAccessibleTexts(QAccessibleInterface* element, int depth, QStringList& texts)
{
    if (!element || !element->isValid() || depth > 8 || texts.size() > 20000)
        return;
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
        texts.append(element->text(kind));
    const int children = std::min(element->childCount(), 400);
    for (int i = 0; i < children; ++i)
        addAccessibleTexts(element->child(i), depth + 1, texts);
}

// Every text `widget` and its children show or speak: labels, buttons, fields, lists, tabs,
// tooltips, accessible names and the actions of their menus.
QStringList shownTexts(QWidget& root)
{
    QStringList texts;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* widget : widgets) {
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription()
              << widget->windowTitle() << widget->whatsThis();
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts << button->text();
        if (auto* field = qobject_cast<QLineEdit*>(widget))
            texts << field->text() << field->placeholderText();
        if (auto* edit = qobject_cast<QTextEdit*>(widget))
            texts << edit->toPlainText() << edit->placeholderText();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
            texts << edit->toPlainText() << edit->placeholderText();
        if (auto* group = qobject_cast<QGroupBox*>(widget))
            texts << group->title();
        if (auto* picker = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < picker->count(); ++i)
                texts << picker->itemText(i);
        }
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i) << tabs->tabToolTip(i);
        }
        if (auto* list = qobject_cast<QAbstractItemView*>(widget); list && list->model()) {
            const QAbstractItemModel& model = *list->model();
            for (int row = 0; row < std::min(model.rowCount(), 400); ++row) {
                for (int column = 0; column < model.columnCount(); ++column) {
                    const QModelIndex index = model.index(row, column);
                    texts << model.data(index, Qt::DisplayRole).toString()
                          << model.data(index, Qt::ToolTipRole).toString()
                          << model.data(index, Qt::AccessibleTextRole).toString();
                }
            }
        }
        for (const QAction* action : widget->actions())
            texts << action->text() << action->toolTip();
        if (widget->isVisible())
            addAccessibleTexts(QAccessible::queryAccessibleInterface(widget), 0, texts);
    }
    texts.removeAll(QString());
    return texts;
}

}  // namespace

// The application-state fixture of the tests, used outside a test.
class ViewGallery::Fixture final : public TestSupport::AppStateFixture {
public:
    Fixture(bool whatChangedNoticeDue, bool brokenStore, std::optional<QUrl> builtInSearchOrigin)
    {
        SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
        defaults->setBool(true, u"didDecideWhatChangedNotice.v1"_s);
        defaults->setBool(whatChangedNoticeDue, u"showWhatChangedNotice.v1"_s);
        if (brokenStore)
            QDir().mkpath(ChatStoreLocation::storeURL(data.path()));
        AppState::Dependencies deps = dependencies();
        deps.windows = &port;
        deps.builtInSearchOrigin = std::move(builtInSearchOrigin);
        build(std::move(deps));
        state->settings().setAppLockEnabled(true);
    }
    ~Fixture() override
    {
        port.releaseWindows();
        TearDown();
    }

    void TestBody() override {}
    using AppStateFixture::lock;
    using AppStateFixture::state;
    using AppStateFixture::unlock;

    ShellWindowPort port;
};

ViewGallery::Registration::Registration(const char* name, Render render)
{
    registry().emplace_back(QString::fromLatin1(name), std::move(render));
}

ViewGallery::ViewGallery(QString folder, bool checkWords) : m_folder(std::move(folder)), m_checkWords(checkWords)
{
    QDir().mkpath(m_folder);
}

ViewGallery::ViewGallery(QString folder, bool checkWords, bool checkAccessibility)
    : ViewGallery(std::move(folder), checkWords)
{
    m_checkAccessibility = checkAccessibility;
}

ViewGallery::~ViewGallery() = default;

int ViewGallery::run(const QString& filter)
{
    for (const auto& [name, render] : registry()) {
        if (!filter.isEmpty() && !name.contains(filter))
            continue;
        for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark, AppAppearance::gallery}) {
            // The words are the same in every appearance.
            if (m_checkWords && appearance != AppAppearance::light)
                continue;
            // So is what a screen reader finds.
            if (m_checkAccessibility && appearance != AppAppearance::light)
                continue;
            m_view = name;
            m_appearance = appearance;
            applyAppearance(appearance);
            render(*this);
            m_fixture.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    if (m_checkAccessibility)
        checkLabels();
    return m_written;
}

void ViewGallery::shot(QWidget& widget, const QString& name, QSize size)
{
    if (size.isValid())
        widget.resize(size);
    if (m_fixture)
        m_fixture->state->settings().setAppearance(m_appearance);
    widget.show();
    // Layouts, deferred deletions and queued updates settle before the picture is taken.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    // Transitions that started on showing (a row opening, a fade) are shown at their end: the
    // picture is of the state, not of a moment in its animation. Endless ones (spinners) run on.
    for (QAbstractAnimation* animation : widget.findChildren<QAbstractAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Running && animation->loopCount() > 0 &&
            animation->totalDuration() > 0)
            animation->setCurrentTime(animation->totalDuration());
    }
    QCoreApplication::processEvents();
    if (m_checkAccessibility) {
        checkAccessibilityOf(widget, name);
        ++m_written;
        return;
    }
    if (m_checkWords) {
        checkWordsOf(widget, name);
        ++m_written;
        return;
    }
    const QString path = QDir(m_folder).filePath(name + u'-' + toRaw(m_appearance) + u".png"_s);
    if (widget.grab().toImage().save(path)) {
        ++m_written;
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    }
}

void ViewGallery::screenShot(QWidget& window, const QScreen& screen, const QString& name)
{
    if (m_fixture)
        m_fixture->state->settings().setAppearance(m_appearance);
    window.show();
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    for (QAbstractAnimation* animation : window.findChildren<QAbstractAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Running && animation->loopCount() > 0 &&
            animation->totalDuration() > 0)
            animation->setCurrentTime(animation->totalDuration());
    }
    QCoreApplication::processEvents();
    const QString shown = name + u'-' + screen.name();
    if (m_checkAccessibility) {
        checkAccessibilityOf(window, shown);
        ++m_written;
        return;
    }
    if (m_checkWords) {
        checkWordsOf(window, shown);
        ++m_written;
        return;
    }
    const QRect area = screen.geometry();
    QImage picture(area.size(), QImage::Format_RGB32);
    picture.fill(QColor(0x3b, 0x4a, 0x5c));
    QPainter painter(&picture);
    painter.translate(-area.topLeft());
    // The available area, and the frame the window system draws around the window.
    painter.fillRect(screen.availableGeometry(), QColor(0x4b, 0x5d, 0x72));
    painter.fillRect(window.frameGeometry(), QColor(0x2a, 0x2f, 0x36));
    painter.drawImage(window.geometry().topLeft(), window.grab().toImage());
    painter.end();
    const QString path = QDir(m_folder).filePath(shown + u'-' + toRaw(m_appearance) + u".png"_s);
    if (picture.save(path)) {
        ++m_written;
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    }
}

void ViewGallery::checkWordsOf(QWidget& widget, const QString& name)
{
    // The view itself and whatever it opened on top (an alert, a sheet, a menu).
    QStringList texts = shownTexts(widget);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != &widget && window->isVisible())
            texts << shownTexts(*window);
    }
    texts.removeDuplicates();
    for (const QString& text : std::as_const(texts)) {
        if (const std::optional<QString> word = TestSupport::otherDesktopWord(text))
            m_offences << name + u": "_s + *word + u" in: "_s + text;
    }
}

void ViewGallery::checkAccessibilityOf(QWidget& widget, const QString& name)
{
    // The view itself and whatever it opened on top (an alert, a sheet, a menu), each window once.
    QList<QWidget*> windows{&widget};
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != &widget && window->isVisible() && !window->isAncestorOf(&widget))
            windows << window;
    }
    // What opened on top was read as it settled too, not in the middle of a transition.
    for (QWidget* window : std::as_const(windows)) {
        for (QAbstractAnimation* animation : window->findChildren<QAbstractAnimation*>()) {
            if (animation->state() == QAbstractAnimation::Running && animation->loopCount() > 0 &&
                animation->totalDuration() > 0)
                animation->setCurrentTime(animation->totalDuration());
        }
    }
    QCoreApplication::processEvents();
    QSet<QString>& spoken = m_spoken[m_view];
    for (QWidget* window : std::as_const(windows)) {
        const QString shown = window == &widget ? name : name + u" (open: "_s + QString::fromLatin1(window->metaObject()->className()) + u')';
        QStringList notes;
        for (const QString& offence : AccessibilityCheck::offencesOf(*window, shown, &notes)) {
            if (!m_offences.contains(offence))
                m_offences << offence;
        }
        for (const QString& note : std::as_const(notes)) {
            if (!m_accessibilityNotes.contains(note))
                m_accessibilityNotes << note;
        }
        for (const AccessibilityCheck::Element& element : AccessibilityCheck::elementsOf(*window))
            spoken << element.name.trimmed() << element.description.trimmed() << element.value.trimmed();
    }
}

void ViewGallery::checkLabels()
{
    for (const AccessibilityLabels::Expected& expected : AccessibilityLabels::expected()) {
        const auto spoken = m_spoken.constFind(expected.view);
        // A view that was not shown (filtered out) is not read.
        if (spoken == m_spoken.cend())
            continue;
        const bool found = std::any_of(spoken->cbegin(), spoken->cend(),
                                       [&](const QString& text) { return expected.matches(text); });
        if (!found)
            m_offences << u"%1: no element is named, described or valued \"%2\" (%3)"_s.arg(expected.view, expected.label,
                                                                                  expected.what);
    }
}

AppState& ViewGallery::state(bool whatChangedNoticeDue, bool brokenStore, std::optional<QUrl> builtInSearchOrigin)
{
    m_fixture.reset();
    m_fixture = std::make_unique<Fixture>(whatChangedNoticeDue, brokenStore, std::move(builtInSearchOrigin));
    m_fixture->state->settings().setAppearance(m_appearance);
    return *m_fixture->state;
}

ShellWindowPort& ViewGallery::windows() { return m_fixture->port; }

void ViewGallery::lock() { m_fixture->lock(); }

void ViewGallery::unlock() { m_fixture->unlock(); }

int main(int argc, char** argv)
{
    // As every test program, the gallery fails when it changed the mode of a shared folder.
    const TestSupport::SharedFolderModes sharedModes;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Beside the main screen, a laptop's screens, for the pictures of how the windows fit them.
    TestSupport::useOffscreenScreens();
    Constants::setRunningUnitTests(true);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString folder = arguments.size() > 1 ? arguments.at(1) : QDir::current().filePath(u"screens"_s);
    const QString filter = arguments.size() > 2 ? arguments.at(2) : QString();
    // "--words" reads the texts of every view instead of writing pictures, and fails on any that
    // names another desktop (the ctest "view_gallery_words").
    const bool checkWords = arguments.size() > 3 && arguments.at(3) == u"--words"_s;
    // "--accessibility" walks the accessible tree of every view instead, and fails on any control a
    // keyboard or screen-reader user cannot identify (the ctest "view_gallery_accessibility").
    const bool checkAccessibility = arguments.size() > 3 && arguments.at(3) == u"--accessibility"_s;
    int written = 0;
    QStringList offences;
    QStringList notes;
    {
        ViewGallery gallery(folder, checkWords, checkAccessibility);
        written = gallery.run(filter);
        offences = gallery.offences();
        notes = gallery.accessibilityNotes();
    }
    Task::stopAllAndWait(std::chrono::seconds(2));
    if (checkWords) {
        for (const QString& offence : std::as_const(offences))
            std::fprintf(stderr, "%s\n", qPrintable(offence));
        std::printf("%d views read, %lld texts name another desktop\n", written, qlonglong(offences.size()));
        return TestSupport::failOnChangedModes(sharedModes, written > 0 && offences.isEmpty() ? 0 : 1);
    }
    if (checkAccessibility) {
        // Also kept as a list in the folder, one offence a line, away from the views' log lines.
        const auto keep = [&](const QString& file, const QStringList& lines) {
            QFile list(QDir(folder).filePath(file));
            if (list.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
                list.write((lines.join(u'\n') + u'\n').toUtf8());
        };
        keep(u"accessibility-offences.txt"_s, offences);
        // Named elements read as fillers: listed for mending, they do not fail the check.
        keep(u"accessibility-notes.txt"_s, notes);
        for (const QString& offence : std::as_const(offences))
            std::fprintf(stderr, "%s\n", qPrintable(offence));
        std::printf("%d views read, %lld accessibility offences (and %lld named elements read as fillers, in "
                    "accessibility-notes.txt)\n",
                    written, qlonglong(offences.size()), qlonglong(notes.size()));
        return TestSupport::failOnChangedModes(sharedModes, written > 0 && offences.isEmpty() ? 0 : 1);
    }
    std::printf("%d pictures in %s\n", written, qPrintable(folder));
    return TestSupport::failOnChangedModes(sharedModes, written > 0 ? 0 : 1);
}
