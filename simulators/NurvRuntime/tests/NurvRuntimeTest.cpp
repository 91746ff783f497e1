// The simulated VCI runtime loaded as the extension loads it: the runtime's answers to calls out
// of order, unknown serials, second connections, small buffers and configuration without the
// master profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "outside/nurv/NurvRt.h"
#include "platform/dynlib/DynamicLibrary.h"
#include "testsupport/TestEnv.h"

namespace {

// F is a function type, which the callers take by decltype from the declaration in NurvRt.h, so
// each pointer carries the declared signature. The result is null when the library does not export
// the name.
template <typename F>
F* bound(const vorm::platform::DynamicLibrary& library, const char* name) {
    return reinterpret_cast<F*>(library.symbol(name));
}

TEST(NurvRuntimeSimulator, AnswersAsARuntimeWould) {
    vormtest::TempDir tmp;
    // The first two numbers are the serial and interface id that the connect calls below must
    // give: 1234 and 2.
    vormtest::writeFile(tmp / "scenario", "module 1234 2 7 1 0 Bay1\n");
    ::setenv("NURV_SIM_SCENARIO", (tmp / "scenario").c_str(), 1);
    vorm::platform::DynamicLibrary library(NURV_RUNTIME);
    ASSERT_TRUE(library) << library.error();
    auto construct = bound<decltype(NurvRtConstruct)>(library, "NurvRtConstruct");
    auto destruct = bound<decltype(NurvRtDestruct)>(library, "NurvRtDestruct");
    auto connect = bound<decltype(NurvRtConnect)>(library, "NurvRtConnect");
    auto connect2 = bound<decltype(NurvRtConnect_2)>(library, "NurvRtConnect_2");
    auto disconnect = bound<decltype(NurvRtDisconnect)>(library, "NurvRtDisconnect");
    auto moduleIds = bound<decltype(NurvRtGetModuleIds)>(library, "NurvRtGetModuleIds");
    auto setConfig = bound<decltype(NurvRtSetConfigItems)>(library, "NurvRtSetConfigItems");

    std::uint32_t size = 0;
    // Loading the library is not enough: until construct has run, even a size query is refused.
    EXPECT_EQ(moduleIds(&size, nullptr), NurvNotConstructed);
    unsigned char scratch = 0;
    ASSERT_EQ(construct(&scratch), NurvOk);

    // A null buffer asks for the size alone. One module in the scenario means one list header plus
    // one entry.
    EXPECT_EQ(moduleIds(&size, nullptr), NurvOk);
    EXPECT_EQ(size, sizeof(NurvList) + NurvModuleEntrySize);
    // One byte short of the need. The refusal must also write the full size back, so that a caller
    // can allocate again and retry.
    std::vector<unsigned char> small(size - 1);
    std::uint32_t smallSize = static_cast<std::uint32_t>(small.size());
    EXPECT_EQ(moduleIds(&smallSize, small.data()), NurvBufferTooSmall);
    EXPECT_EQ(smallSize, size);

    NurvHandle handle = 0, second = 0;
    EXPECT_EQ(connect(99, 2, &handle), NurvVciNotFound);
    ASSERT_EQ(connect(1234, 2, &handle), NurvOk);
    // The refused attempt gets its own variable, so the open handle is kept for the calls that
    // follow.
    EXPECT_EQ(connect(1234, 2, &second), NurvAlreadyConnected);

    // Header and item share one zeroed block: the item lies right behind the header and
    // list->first points to it. The block is used again for the second setConfig call, so it must
    // stay alive and unchanged until then.
    std::vector<unsigned char> storage(64, 0);
    auto* item = reinterpret_cast<NurvConfigItem*>(storage.data() + sizeof(NurvConfigItemList));
    item->id = NurvConfigAliasName;
    item->value[0] = 'X';
    auto* list = reinterpret_cast<NurvConfigItemList*>(storage.data());
    list->count = 1;
    list->first = item;
    // This connection was opened without options; the same list is accepted further down once the
    // owner is Master.
    EXPECT_EQ(setConfig(handle, list), NurvInvalidArgument) << "needs the master profile";
    ASSERT_EQ(disconnect(handle), NurvOk);
    EXPECT_EQ(disconnect(handle), NurvInvalidHandle);

    char options[256] = "Owner=Master";
    ASSERT_EQ(connect2(1234, 2, &handle, options), NurvOk);
    EXPECT_EQ(setConfig(handle, list), NurvOk);
    // The accepted alias is stored beside the scenario file, as the serial and the new name.
    EXPECT_EQ(vormtest::readFile(tmp / "scenario.state"), "1234 X\n");
    // The second connection is still open here, and destruct must succeed all the same.
    EXPECT_EQ(destruct(), NurvOk);
    EXPECT_EQ(destruct(), NurvNotConstructed);
    ::unsetenv("NURV_SIM_SCENARIO");
}

TEST(NurvRuntimeSimulator, WithoutScenarioNoVciIsDetected) {
    ::unsetenv("NURV_SIM_SCENARIO");
    vorm::platform::DynamicLibrary library(NURV_RUNTIME);
    ASSERT_TRUE(library);
    unsigned char scratch = 0;
    ASSERT_EQ(bound<decltype(NurvRtConstruct)>(library, "NurvRtConstruct")(&scratch), NurvOk);
    // Room for the header alone is enough, as a count of 0 has no entries behind it.
    std::vector<unsigned char> buffer(sizeof(NurvList));
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(bound<decltype(NurvRtGetModuleIds)>(library, "NurvRtGetModuleIds")(&size, buffer.data()), NurvOk);
    EXPECT_EQ(reinterpret_cast<const NurvList*>(buffer.data())->count, 0u);
    EXPECT_EQ(bound<decltype(NurvRtDestruct)>(library, "NurvRtDestruct")(), NurvOk);
    vorm::platform::DynamicLibrary noConfig(NURV_RUNTIME_NO_CONFIG);
    ASSERT_TRUE(noConfig);
    // The library itself loads and still exports other functions, so the null stands for one
    // missing function and not for a failed load.
    EXPECT_EQ(noConfig.symbol("NurvRtSetConfigItems"), nullptr);
    EXPECT_NE(noConfig.symbol("NurvRtGetModuleInfo_4"), nullptr);
}

}  // namespace
