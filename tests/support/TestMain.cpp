#include "support/Constants.h"
#include "support/ImageDecoderLimit.h"
#include "support/SharedFolderModes.h"
#include "support/Task.h"

#include <gtest/gtest.h>

#ifdef LUMARET_TEST_WIDGETS
#include "support/OffscreenScreens.h"

#include <QtWidgets/QApplication>
using TestApplication = QApplication;
#else
#include <QtGui/QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // ctest lists the tests by running the program in its own environment, without the run's
    // folders: the names need no application, which would make a runtime folder in the shared
    // temporary folder.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Read before any test runs; a program that changed one of these modes fails at its end.
    const TestSupport::SharedFolderModes sharedModes;
    // Tests never need a display; the offscreen platform renders widgets into memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef LUMARET_TEST_WIDGETS
    // Beside the main screen, screens of a laptop's sizes, for the tests of how windows fit them.
    TestSupport::useOffscreenScreens();
#endif
    Constants::setRunningUnitTests(true);
    // The image decoders' process-wide limit, as the application sets it.
    ImageDecoderLimit::install();

    TestApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Tasks still running (an art decode, a setup) end before the process does; the bound is for a
    // task that ignores its stop, and is long because a sanitized build runs many times slower.
    Task::stopAllAndWait(std::chrono::seconds(60));
    return TestSupport::failOnChangedModes(sharedModes, result);
}
