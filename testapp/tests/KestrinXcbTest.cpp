// The built Kestrin started by scripts/run-kestrin.sh on the xcb platform under Xvfb: its tree's
// folder printed first, the window seen and grabbed from outside, closed by a close request.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>

#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

namespace {

TEST(KestrinXcb, ScriptStartsTheProgramOnItsTreeAndItEndsOnACloseRequest) {
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("VORM_NO_BUILD", "1");
    env.insert("VORM_BUILD_DIR", KESTRIN_BUILD_DIR);
    // With the variable gone from the inherited environment, the root file has to come from the
    // script.
    env.remove("PDU_ROOT_FILE");
    script.setProcessEnvironment(env);
    script.start("bash", {KESTRIN_SCRIPT});
    ASSERT_TRUE(script.waitForStarted());
    // The folder is printed while the program is still to run, so it is read without waiting for
    // the script's end.
    ASSERT_TRUE(script.waitForReadyRead(60000)) << script.readAllStandardError().toStdString();
    const std::filesystem::path tree = script.readLine().trimmed().toStdString();
    EXPECT_TRUE(std::filesystem::exists(tree / "pdu_api_root.xml")) << tree;

    vormtest::XProbe x;
    const auto window = x.waitForWindow("Harlund D-PDU Test Application");
    ASSERT_TRUE(window.has_value()) << script.readAllStandardError().toStdString();
    EXPECT_GE(window->width, 300);
    vormtest::screenshot(x, "Kestrin-xcb");
    x.requestClose(window->id);
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    // Checked after waitForFinished, since the tree is needed for as long as the program runs.
    EXPECT_FALSE(std::filesystem::exists(tree)) << "the tree is removed afterwards";
}

TEST(KestrinXcb, WithoutRootLocationTheProgramStopsWithStatusOne) {
    QProcess kestrin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display, so the missing root location is what stops the
    // program.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("PDU_ROOT_FILE");
    // Points the registry at a path in the test's own root, so that no setting of the machine can
    // supply the location.
    env.insert("VORM_REGISTRY", QString::fromStdString((vormtest::isolatedRoot() / "none.reg").string()));
    kestrin.setProcessEnvironment(env);
    kestrin.start(KESTRIN_PROGRAM, {});
    ASSERT_TRUE(kestrin.waitForFinished(30000));
    EXPECT_EQ(kestrin.exitCode(), 1);
    EXPECT_TRUE(kestrin.readAllStandardError().contains("Unable to read key!"));
}

TEST(KestrinXcb, WithoutADisplayTheProgramSaysSoAndStopsWithStatusOne) {
    struct Case {
        const char* platform;  // null: unset
        const char* line;
    };
    // With no platform named either display variable would do, so the message mentions both; xcb
    // needs DISPLAY alone.
    for (const Case& c : {Case{nullptr, "Kestrin: No display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
                          Case{"xcb", "Kestrin: No display: DISPLAY is not set\n"}}) {
        SCOPED_TRACE(c.platform ? c.platform : "unset");
        QProcess kestrin;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The test may itself run under a display, and an inherited variable would let the program
        // start.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        if (c.platform) env.insert("QT_QPA_PLATFORM", c.platform);
        kestrin.setProcessEnvironment(env);
        kestrin.start(KESTRIN_PROGRAM, {});
        ASSERT_TRUE(kestrin.waitForFinished(30000));
        // Qt aborts when it cannot load a platform plugin; a normal exit with status 1 shows that
        // the program stopped by itself.
        EXPECT_EQ(kestrin.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(kestrin.exitCode(), 1);
        // The entire error output is compared, so a further line from Qt would fail the test too.
        EXPECT_EQ(kestrin.readAllStandardError().toStdString(), c.line);
    }
}

TEST(KestrinXcb, AKeptTreeStaysWithItsCallRecordNamed) {
    // Kestrin ends at once without a display; the switch keeps the folder it ran in.
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("VORM_NO_BUILD", "1");
    env.insert("VORM_BUILD_DIR", KESTRIN_BUILD_DIR);
    env.insert("VORM_KEEP_TREE", "1");
    env.remove("PDU_ROOT_FILE");
    script.setProcessEnvironment(env);
    script.start("bash", {KESTRIN_SCRIPT});
    // QProcess keeps the output it has received, so both streams can still be read after the end.
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 1);
    const std::filesystem::path tree = script.readLine().trimmed().toStdString();
    const std::string said = script.readAllStandardError().toStdString();
    // With an empty path the checks below would look in the working directory.
    ASSERT_FALSE(tree.empty()) << said;
    EXPECT_TRUE(std::filesystem::exists(tree / "pdu_api_root.xml")) << tree;
    EXPECT_NE(said.find("Kestrin: No display: DISPLAY is not set\n"), std::string::npos) << said;
    EXPECT_NE(said.find("call record " + (tree / "simpdu-calls.txt").string()), std::string::npos) << said;
    // The script left the folder in place, so the test has to remove it.
    std::filesystem::remove_all(tree);
}

}  // namespace
