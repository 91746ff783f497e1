// A "Load" that replaces a stored file, with VormRuntime killed at each rename of the commit
// (strace, when installed): the next runtime reads back the old content with the old metadata or
// the new content with the new metadata, never a mix.
#include <gtest/gtest.h>

#include <cstdlib>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/e2e/TransferFixture.h"
#include "outside/Valdex/Valdex.h"

namespace fs = std::filesystem;
using vormtest::mapOf;
using vormtest::TransferE2e;

namespace {

const char* const Strace = "/usr/bin/strace";

class CrashSafeLoad : public TransferE2e {
protected:
    // The stored content and its user metadata, as a fresh runtime reads them.
    std::pair<std::string, std::string> readBack() {
        start();
        const std::string content = save("f.otx", "OTX").bytes;
        const COtxValue meta =
            valueOf(call("GetMetaData", mapOf({{"fileName", COtxString("f.otx")}, {"fileType", COtxString("OTX")}})));
        return {content, OTX::GetParameter(meta, "userMetaData", 0).ToString().String()};
    }
};

TEST_F(CrashSafeLoad, KillAtAnyRenameKeepsContentAndMetadataTogether) {
    if (::access(Strace, X_OK) != 0 || std::system("/usr/bin/strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    ::setenv("ASAN_OPTIONS", (asanBefore + ":detect_leaks=0").c_str(), 1);  // no leak check under ptrace
    bool completed = false, sawOld = false, sawNew = false;
    for (int n = 1; n <= 16 && !completed; ++n) {
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        runtime_.reset();
        fs::remove_all(cacheFolder("external"));
        start();
        load("f.otx", "OTX", "old bytes", 100, mapOf({{"userMetaData", COtxString("old")}}));
        runtime_.reset();
        runtime_ = std::make_unique<vormtest::RuntimeProcess>(
            std::vector<std::string>{"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                                     "inject=rename:signal=KILL:when=" + std::to_string(n), VORM_RUNTIME_PROGRAM},
            temp_.path(), Strace);
        completed = typeOf(loadPiece("f.otx", "OTX", "new bytes", true, true,
                                     mapOf({{"userMetaData", COtxString("new")}}))) == "Success";
        const auto [content, meta] = readBack();
        if (content == "old bytes" && meta == "old")
            sawOld = true;
        else if (content == "new bytes" && meta == "new")
            sawNew = true;
        else
            ADD_FAILURE() << "content \"" << content << "\" with metadata \"" << meta << "\"";
    }
    ::setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

}  // namespace
