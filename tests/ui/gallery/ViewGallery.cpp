#include "gallery/ViewGallery.h"

#include "app/SettingsStore.h"
#include "appstate/AppStateFixture.h"
#include "store/ChatStoreLocation.h"
#include "support/Constants.h"
#include "support/EventLoop.h"
#include "support/Task.h"
#include "ui/shell/ShellWindowPort.h"

#include <QtCore/QAbstractAnimation>
#include <QtCore/QDir>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

std::vector<std::pair<QString, ViewGallery::Render>>& registry()
{
    static std::vector<std::pair<QString, ViewGallery::Render>> views;
    return views;
}

}  // namespace

// The application-state fixture of the tests, used outside a test.
class ViewGallery::Fixture final : public TestSupport::AppStateFixture {
public:
    Fixture(bool whatChangedNoticeDue, bool brokenStore)
    {
        SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
        defaults->setBool(true, u"didDecideWhatChangedNotice.v1"_s);
        defaults->setBool(whatChangedNoticeDue, u"showWhatChangedNotice.v1"_s);
        if (brokenStore)
            QDir().mkpath(ChatStoreLocation::storeURL(data.path()));
        AppState::Dependencies deps = dependencies();
        deps.windows = &port;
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

ViewGallery::ViewGallery(QString folder) : m_folder(std::move(folder)) { QDir().mkpath(m_folder); }

ViewGallery::~ViewGallery() = default;

int ViewGallery::run(const QString& filter)
{
    for (const auto& [name, render] : registry()) {
        if (!filter.isEmpty() && !name.contains(filter))
            continue;
        for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark, AppAppearance::gallery}) {
            m_appearance = appearance;
            applyAppearance(appearance);
            render(*this);
            m_fixture.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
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
    const QString path = QDir(m_folder).filePath(name + u'-' + toRaw(m_appearance) + u".png"_s);
    if (widget.grab().toImage().save(path)) {
        ++m_written;
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    }
}

AppState& ViewGallery::state(bool whatChangedNoticeDue, bool brokenStore)
{
    m_fixture.reset();
    m_fixture = std::make_unique<Fixture>(whatChangedNoticeDue, brokenStore);
    m_fixture->state->settings().setAppearance(m_appearance);
    return *m_fixture->state;
}

ShellWindowPort& ViewGallery::windows() { return m_fixture->port; }

void ViewGallery::lock() { m_fixture->lock(); }

void ViewGallery::unlock() { m_fixture->unlock(); }

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Constants::setRunningUnitTests(true);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString folder = arguments.size() > 1 ? arguments.at(1) : QDir::current().filePath(u"screens"_s);
    const QString filter = arguments.size() > 2 ? arguments.at(2) : QString();
    int written = 0;
    {
        ViewGallery gallery(folder);
        written = gallery.run(filter);
    }
    Task::stopAllAndWait(std::chrono::seconds(2));
    std::printf("%d pictures in %s\n", written, qPrintable(folder));
    return written > 0 ? 0 : 1;
}
