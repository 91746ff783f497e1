// The built Mirelo on the xcb platform under Xvfb: seen, grabbed and closed from outside, as a
// user's X server shows it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

namespace {

// Follows one full run from outside: the window is found by its title, grabbed and asked to close,
// and the program must then end by itself.
TEST(MireloXcb, StartsShowsItsWindowAndEndsOnACloseRequest) {
    QProcess mirelo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    mirelo.setProcessEnvironment(env);
    mirelo.start(MIRELO_PROGRAM, {});
    ASSERT_TRUE(mirelo.waitForStarted());

    vormtest::XProbe x;
    const auto window = x.waitForWindow("PDUAPI Debug Level Tool");
    ASSERT_TRUE(window.has_value()) << mirelo.readAllStandardError().toStdString();
    EXPECT_GT(window->width, 100);
    vormtest::screenshot(x, "Mirelo-xcb");
    // Closing the last window ends Qt's event loop with 0, which main returns as the exit code.
    x.requestClose(window->id);
    ASSERT_TRUE(mirelo.waitForFinished(30000));
    EXPECT_EQ(mirelo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mirelo.exitCode(), 0) << mirelo.readAllStandardError().toStdString();
    // 19 levels of 4 bytes make 76: the run left a whole table behind.
    EXPECT_EQ(vormtest::readFile(vormtest::isolatedRoot() / "config/Harlund/PDUAPI/DEBUG.CFG").size(), 76u);
}

TEST(MireloXcb, WithoutADisplayItSaysSoAndStopsWithStatusOne) {
    for (const char* platform : {"", "xcb"}) {
        SCOPED_TRACE(platform);
        QProcess mirelo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables would otherwise be inherited from a desktop on which the tests run.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        // The empty case leaves QT_QPA_PLATFORM unset, and the message then names both display
        // variables. With xcb chosen only DISPLAY counts, so only it is named.
        if (*platform) env.insert("QT_QPA_PLATFORM", platform);
        mirelo.setProcessEnvironment(env);
        mirelo.start(MIRELO_PROGRAM, {});
        ASSERT_TRUE(mirelo.waitForFinished(30000));
        EXPECT_EQ(mirelo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(mirelo.exitCode(), 1);
        EXPECT_EQ(mirelo.readAllStandardError().toStdString(),
                  *platform ? "Mirelo: No display: DISPLAY is not set\n"
                            : "Mirelo: No display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
    }
}

}  // namespace
