// The layering of the tree: every include of every source keeps to the README's "Layering" table.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "testsupport/TestEnv.h"
#include "testsupport/tests/Layering.h"

namespace {

using vormtest::Layering;

// The README is read from here, and the folders and sources are listed from here.
const std::filesystem::path Top = VORM_SOURCE_DIR;

// Parses the README at the first call and shares the table between the tests. As the parsing
// happens inside a test, a missing table makes that test fail with the exception's message instead
// of stopping the program before main.
const Layering& layering() {
    static const Layering table = Layering::fromReadme(vormtest::readFile(Top / "README.md"));
    return table;
}

// One include and the verdict expected for it. The paths are plain strings to refusal, which opens
// no file, so "Elsewhere/X.cpp" can stand for a folder that the table does not know.
struct EdgeCase {
    const char* source;
    const char* target;
    // Compared as the complete text, so rewording a message in Layering::refusal means changing it
    // here as well.
    const char* refusal;  // nullptr: allowed
};

// What the table allows and refuses, one edge of each kind; the second row is the deliberately
// wrong include that the tree test would report.
const EdgeCase Edges[] = {
    {"extension/Chunker.cpp", "util/CComm.h", nullptr},
    {"outside/Valdex/JsonReader.cpp", "util/Strings.h", "outside/Valdex may not include util"},
    {"util/CComm.cpp", "extension/Chunker.h", "util may not include extension"},
    {"outside/VormFileStore/LocalFileStore.cpp", "platform/env/Environment.h", nullptr},
    {"simulators/ZorvEmbServer/Main.cpp", "extension/Chunker.h", nullptr},
    {"simulators/SimVciModule/Main.cpp", "RuntimeLibrary/RuntimeNames.h",
     "simulators/SimVciModule may not include RuntimeLibrary"},
    {"RuntimeLibrary/FileCtrl.cpp", "streamfactory/KydStreamFactory.h", nullptr},
    {"NativeClient/browser/Browser.cpp", "RuntimeLibrary/RuntimeNames.h",
     "NativeClient/browser may not include RuntimeLibrary"},
    {"NativeClient/renderer/Renderer.cpp", "NativeClient/common/ErrorPage.h", nullptr},
    {"NativeClient/renderer/Renderer.cpp", "NativeClient/browser/NativeClient.h",
     "NativeClient/renderer may not include NativeClient/browser"},
    {"NativeClient/common/BuildSettings.cpp", "NativeClient/renderer/Renderer.h",
     "NativeClient/common may not include NativeClient/renderer"},
    {"NativeClient/WinMain.cpp", "NativeClient/renderer/Renderer.h", nullptr},
    {"NativeClient/tests/StartupTest.cpp", "NativeClient/browser/Browser.h", nullptr},
    {"RuntimeLibrary/tests/FileCtrlTest.cpp", "testsupport/TestEnv.h", nullptr},
    {"RuntimeLibrary/tests/FileCtrlTest.cpp", "streamfactory/tests/TestKeys.h", nullptr},
    {"RuntimeLibrary/FileCtrl.cpp", "testsupport/TestEnv.h", "only tests use test helpers"},
    {"RuntimeLibrary/FileCtrl.cpp", "streamfactory/tests/TestKeys.h", "only tests use test helpers"},
    {"NativeClient/tools/Screenshot.cpp", "testsupport/XProbe.h", nullptr},
    {"pduapi/tests/RuntimeE2eTest.cpp", "RuntimeLibrary/tests/e2e/RuntimeProcess.h", nullptr},
    {"pduapi/tests/RuntimeE2eTest.cpp", "RuntimeLibrary/RuntimeNames.h", "pduapi may not include RuntimeLibrary"},
    {"KydExtension/Main.cpp", "Flaskor/Flaskor.h", nullptr},
    {"Flaskor/Device.cpp", "KydExtension/Main.h", "Flaskor may not include KydExtension"},
    {"testapp/MainWindow.cpp", "lib/CData.h", nullptr},
    {"bench/RunBench.cpp", "RuntimeLibrary/RuntimeNames.h", nullptr},
    {"Elsewhere/X.cpp", "util/CComm.h", "Elsewhere has no row in the Layering table"},
    // The three rooms of stand-ins: the operating system's, the outside libraries', the simulators.
    {"platform/env/Environment.cpp", "outside/Skarn/CLog.h", "platform/env may not include outside/Skarn"},
    {"outside/Dessel/Odx.cpp", "outside/Quorra/CManagement.h", nullptr},
    {"outside/Quorra/ManagementCore.cpp", "simulators/SimPDU/Scenario.h",
     "outside/Quorra may not include simulators/SimPDU"},
    {"simulators/SimPDU/Scenario.cpp", "outside/pdu/pdu_api.h", nullptr},
    {"simulators/SimBt/SimBtStack.cpp", "util/CComm.h", nullptr},
    {"simulators/SimPDU/Scenario.cpp", "extension/Chunker.h", "simulators/SimPDU may not include extension"},
    {"KydExtension/NurvAPI.cpp", "simulators/NurvRuntime/Scenario.h",
     "KydExtension may not include simulators/NurvRuntime"},
    {"pduapi/tests/SimuBackendTest.cpp", "simulators/SimPDU/Scenario.h", nullptr},
    {"platform/text/tests/ScriptStringTest.cpp", "outside/Valdex/Valdex.h", nullptr},
};

TEST(Layering, TheTableAllowsAndRefusesEdges) {
    for (const EdgeCase& c : Edges) {
        const auto refusal = layering().refusal(c.source, c.target);
        // Both sides become text, with "allowed" in place of no refusal, so a mismatch prints the
        // actual verdict beside the expected one.
        EXPECT_EQ(refusal.value_or("allowed"), c.refusal ? c.refusal : "allowed") << c.source << " -> " << c.target;
    }
}

// Catches a new folder as soon as it exists, even before any of its sources includes something
// from another room.
TEST(Layering, EveryFolderOfTheTreeHasARow) {
    for (const auto& entry : std::filesystem::directory_iterator(Top)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 tests for a prefix: hidden folders such as ".git" are skipped, and
        // so is every folder whose name starts with "build", for example "build-debug".
        if (!entry.is_directory() || name.rfind('.', 0) == 0 || name.rfind("build", 0) == 0) continue;
        if (name == "cmake" || name == "scripts") continue;  // no sources
        if (name == "platform" || name == "outside" || name == "simulators") {
            for (const auto& sub : std::filesystem::directory_iterator(entry.path())) {
                // Files lying directly in the top folder are no rooms.
                if (!sub.is_directory()) continue;
                EXPECT_TRUE(layering().hasRow(name + "/" + sub.path().filename().string())) << sub.path();
            }
            continue;
        }
        EXPECT_TRUE(layering().hasRow(name)) << name;
    }
}

TEST(Layering, EveryIncludeOfTheTreeKeepsToTheTable) {
    // The folders that really exist at the top tell the tree's own includes from those of
    // libraries, which may be quoted and have a folder in their path too.
    std::set<std::string> tops;
    for (const auto& entry : std::filesystem::directory_iterator(Top))
        if (entry.is_directory()) tops.insert(entry.path().filename().string());
    std::size_t checked = 0;
    for (const vormtest::Include& include : vormtest::includesOfTree(Top)) {
        // The target has a slash, as includesOfTree leaves out the others, so this takes its first
        // folder. A target whose first folder is not at the top of the tree, such as one written
        // relative to its source, is passed over here.
        if (!tops.count(include.target.substr(0, include.target.find('/')))) continue;  // not one of ours
        ++checked;
        const auto refusal = layering().refusal(include.source, include.target);
        // Uses EXPECT, so one run reports every forbidden include with its file and line instead
        // of stopping at the first.
        EXPECT_FALSE(refusal) << include.source << ":" << include.line << ": #include \"" << include.target
                              << "\": " << refusal.value_or("");
    }
    // Without a lower bound the test would pass when the scan finds nothing, for instance if the
    // includes were no longer recognised. The count covers includes of the tree's own folders,
    // after the filter above.
    EXPECT_GT(checked, 500u);
}

}  // namespace
