// The descriptions of the Kestrin tree (scripts/demo-setup.sh) as the data model reads them, with
// the root file found through the tree's registry file: the identifiers SimPDU's scenario and
// ZORV_EMB's hold.
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/tests/DataFixture.h"
#include "simulators/ZorvEmbServer/tests/KestrinTreeLayout.h"

namespace {

using vormtest::DataFixture;

TEST_F(DataFixture, TheKestrinTreeDescribesBothImplementations) {
    const std::filesystem::path tree = log.folder() / "tree";
    ASSERT_TRUE(vormtest::layOutKestrinTree(tree));
    ::unsetenv("PDU_ROOT_FILE");
    ::setenv("VORM_REGISTRY", (tree / "registry.reg").c_str(), 1);
    for (const char* shortName : {"SIMPDU", "ZORV"}) {
        CData data(shortName, nullptr);
        uint32_t id = 0;
        EXPECT_EQ(data.GetObjectId(PDU_OBJT_IO_CTRL, "PDU_IOCTL_READ_VBATT", id), 0u);
        EXPECT_EQ(id, 6u);
        EXPECT_EQ(data.GetObjectId(PDU_OBJT_IO_CTRL, "PDU_IOCTL_VEHICLE_ID_REQUEST", id), 0u);
        EXPECT_EQ(id, 23u);
        for (const uint32_t comParam : {12u, 111u, 120u, 123u, 400u})
            EXPECT_NE(data.GetComParamDefPtr(comParam), nullptr) << shortName << " " << comParam;
        for (const uint32_t resource : {406u, 408u}) {
            uint32_t first = 0, second = 0, bus = 0;
            EXPECT_EQ(data.GetResourceProtocolIDs(resource, first, second, bus), 0u) << resource;
        }
    }
    ::unsetenv("VORM_REGISTRY");
}

}  // namespace
