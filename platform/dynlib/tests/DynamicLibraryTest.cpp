/*
 * Tests name rewriting, lookup, loading, error texts and handle ownership with two builds of a
 * small probe library, told apart by the number probeValue() returns. The fixture copies the
 * builds into a temp folder, and the tests load them by absolute path or by a name looked up
 * beside libA.so. Whether a file is still mapped is asked of the loader itself through
 * loadedNow(), not of the handle under test.
 */
#include "platform/dynlib/DynamicLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/TestEnv.h"

using vorm::platform::DynamicLibrary;
namespace fs = std::filesystem;

namespace {

// Gives -1 for an empty handle or a missing symbol, a value neither build returns.
int valueOf(const DynamicLibrary& library) {
    auto probe = reinterpret_cast<int (*)()>(library.symbol("probeValue"));
    return probe ? probe() : -1;
}

// True when the file is loaded in this process.
bool loadedNow(const std::string& path) {
    // RTLD_NOLOAD gives a handle only when the file is mapped already, but that handle counts as a
    // reference. It is given back at once, or this check itself would keep the library loaded and
    // the unload tests would fail.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
}

// Two probe builds laid out in a temp folder: mod/libA.so (1), mod/libB.so and mod/sub/libB.so (2).
class DynamicLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp_ / "mod/sub");
        fs::copy_file(PROBE_A, temp_ / "mod/libA.so");
        fs::copy_file(PROBE_B, temp_ / "mod/libB.so");
        // The same build lies in two folders, so only path(), not the probe's value, shows which
        // copy a lookup chose.
        fs::copy_file(PROBE_B, temp_ / "mod/sub/libB.so");
    }
    vormtest::TempDir temp_;
};

}  // namespace

TEST(DynamicLibraryNames, WindowsNamesBecomeSharedObjects) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"X.dll", "libX.so"},
        {"BRENMAR-VCI.DLL", "libBRENMAR-VCI.so"},
        {"/opt/x/Y.Dll", "/opt/x/libY.so"},
        {"sub/Z.dll", "sub/libZ.so"},
        {"libY.so", "libY.so"},
        {".dll", ".dll"},
        {"dll", "dll"},
        {"a.dll/b", "a.dll/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(vorm::platform::sharedLibraryName(c.in), c.out) << c.in;
}

TEST(DynamicLibraryNames, ModuleFolderOfThisProgram) {
    // A static variable lies in the program's own data, so the loader can tie its address to a
    // module; a local one lies on the stack, in no module.
    static int here = 0;
    EXPECT_EQ(vorm::platform::moduleFolder(&here), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST_F(DynamicLibraryTest, AbsolutePathLoadsAsGiven) {
    DynamicLibrary a((temp_ / "mod/libA.so").string());
    ASSERT_TRUE(a.loaded()) << a.error();
    EXPECT_TRUE(a.error().empty());
    EXPECT_EQ(a.path(), (temp_ / "mod/libA.so").string());
    EXPECT_EQ(valueOf(a), 1);
    EXPECT_EQ(a.loadedFile(), temp_ / "mod/libA.so");
    EXPECT_EQ(a.symbol("noSuchSymbol"), nullptr);
}

TEST_F(DynamicLibraryTest, NamesResolveBesideTheAskingModuleFirst) {
    DynamicLibrary a((temp_ / "mod/libA.so").string());
    ASSERT_TRUE(a.loaded()) << a.error();
    // An address inside libA.so, passed as the caller, makes mod/ the folder that is searched
    // first.
    const void* inA = a.symbol("probeValue");

    struct Case {
        const char* name;
        fs::path expected;
    } cases[] = {
        {"B.dll", temp_ / "mod/libB.so"},
        {"libB.so", temp_ / "mod/libB.so"},
        {"sub/B.dll", temp_ / "mod/sub/libB.so"},
        {"sub/libB.so", temp_ / "mod/sub/libB.so"},
    };
    for (const Case& c : cases) {
        // For "sub/B.dll" the name becomes "sub/libB.so" and is found as mod/sub/libB.so. Each
        // pass unloads its library at the end, before the next case loads.
        DynamicLibrary b(c.name, inA);
        ASSERT_TRUE(b.loaded()) << c.name << ": " << b.error();
        EXPECT_EQ(b.path(), c.expected.string()) << c.name;
        EXPECT_EQ(valueOf(b), 2) << c.name;
    }
    // Not beside the module: the loader's search decides.
    DynamicLibrary system("libm.so.6", inA);
    EXPECT_TRUE(system.loaded()) << system.error();
    // The bare name is kept because no such file lies in mod/; path() is what the loader was
    // given, not what it found.
    EXPECT_EQ(system.path(), "libm.so.6");
    // Without a caller, the module is this test program, where no libB.so lies.
    DynamicLibrary fromHere("B.dll");
    // The path is filled in even though the load failed, so a caller can report what was tried.
    EXPECT_FALSE(fromHere.loaded());
    EXPECT_EQ(fromHere.path(), "libB.so");
}

TEST_F(DynamicLibraryTest, FailuresKeepTheLoaderTextApart) {
    vormtest::writeFile(temp_ / "mod/libText.so", "not a library\n");
    struct Case {
        std::string name;
        std::string inError;
    } cases[] = {
        {(temp_ / "mod/libNone.so").string(), "libNone.so"},
        {(temp_ / "mod/libText.so").string(), "libText.so"},
        {"libSurelyNotInstalled.so", "libSurelyNotInstalled.so"},
        {"", "no library named"},
    };
    for (const Case& c : cases) {
        DynamicLibrary library(c.name);
        EXPECT_FALSE(library.loaded()) << c.name;
        EXPECT_FALSE(static_cast<bool>(library));
        // The path equals the name here because none of the names ends in ".dll" and none is found
        // beside the test program.
        EXPECT_EQ(library.path(), c.name);
        EXPECT_NE(library.error().find(c.inError), std::string::npos) << library.error();
        EXPECT_EQ(library.symbol("probeValue"), nullptr);
    }
}

TEST_F(DynamicLibraryTest, HandleOwnsTheLoad) {
    const std::string path = (temp_ / "mod/libA.so").string();
    auto isLoaded = [&] { return loadedNow(path); };
    {
        DynamicLibrary a(path);
        ASSERT_TRUE(isLoaded());
        DynamicLibrary moved(std::move(a));
        // The source must be empty after the move, or both destructors would give back the same
        // load.
        EXPECT_FALSE(a.loaded());
        EXPECT_EQ(valueOf(moved), 1);
        DynamicLibrary assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(isLoaded());
        assigned.close();
        EXPECT_FALSE(assigned.loaded());
        EXPECT_FALSE(isLoaded());
        // The temporary hands its handle over before it is destroyed, so its destructor unloads
        // nothing.
        assigned = DynamicLibrary(path);
        EXPECT_TRUE(isLoaded());
    }
    EXPECT_FALSE(isLoaded());
}

TEST_F(DynamicLibraryTest, APinnedModuleOutlivesItsUnload) {
    const std::string path = (temp_ / "mod/libB.so").string();
    auto isLoaded = [&] { return loadedNow(path); };
    DynamicLibrary library(path);
    ASSERT_TRUE(library.loaded());
    // The pin must come before close(), while the symbol's address still lies in a mapped module.
    EXPECT_TRUE(vorm::platform::pinModule(library.symbol("probeValue")));
    library.close();
    EXPECT_TRUE(isLoaded());
    int local = 0;
    EXPECT_FALSE(vorm::platform::pinModule(&local));  // a stack address lies in no module
}
