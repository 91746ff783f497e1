// The file controller inside the process: unit specifications stored through "Load", and open
// uploads when the controller ends.
#include "RuntimeLibrary/FileCtrl.h"

#include <gtest/gtest.h>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/tests/ControllerHarness.h"
#include "RuntimeLibrary/tests/MapOf.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "util/Base64.h"

using vormtest::mapOf;

namespace {

const std::string UnitSpec = R"(<?xml version="1.0" encoding="UTF-8"?>
<UnitSpec><Units><Unit name="m"/></Units>
<CountryGroups><CountryGroup name="%s"><DisplayName>Group</DisplayName><UseUnit name="m"/></CountryGroup></CountryGroups>
</UnitSpec>)";

std::string unitSpec(const std::string& group) {
    std::string text = UnitSpec;
    return text.replace(text.find("%s"), 2, group);
}

COtxValue piece(const std::string& name, const std::string& type, const std::string& bytes, bool first, bool last) {
    return mapOf({{"URL", COtxString("inline://" + name)},
                  {"fileType", COtxString(type)},
                  {"value", COtxString(VormUtil::base64Encode(bytes))},
                  {"first", COtxBool(first)},
                  {"last", COtxBool(last)}});
}

std::string stored(vormtest::ControllerHarness& h, const std::string& name, const std::string& type) {
    return fstest::readAll(*Vorm::FsHelper::GetInputStream(h.testStore.store(), Vorm::Fs::FileDetails(name, type), ""));
}

TEST(FileCtrl, StoredUnitSpecificationReplacesTheUnitsUnlessASequenceRuns) {
    vormtest::ControllerHarness h;
    auto groups = [&] { return h.call(*h.units, "GetCountryGroups", mapOf({})); };
    EXPECT_EQ(h.call(*h.files, "Load", piece("UnitSpec.xml", "UNITSPEC", unitSpec("G1"), true, true)), "UnitSpec.xml");
    EXPECT_NE(groups().find("G1"), std::string::npos) << groups();

    h.startRun();
    EXPECT_EQ(h.call(*h.files, "Load", piece("UnitSpec.xml", "UNITSPEC", unitSpec("G2"), true, true)),
              "Fail: Cannot update unit spec while a sequence is running");
    EXPECT_EQ(groups().find("G2"), std::string::npos) << groups();
    EXPECT_EQ(stored(h, "UnitSpec.xml", "UNITSPEC"), unitSpec("G2"));  // stored all the same
    h.endRun();

    EXPECT_EQ(h.call(*h.files, "Load", piece("UnitSpec.xml", "UNITSPEC", unitSpec("G2"), true, true)), "UnitSpec.xml");
    EXPECT_NE(groups().find("G2"), std::string::npos) << groups();
}

TEST(FileCtrl, UnfinishedUploadsAreDroppedWhenTheControllerEnds) {
    vormtest::TestStore t;
    {
        vormtest::ControllerHarness h(t.store());
        EXPECT_EQ(h.call(*h.files, "Load", piece("a.otx", "OTX", "good", true, true)), "a.otx");
        EXPECT_EQ(h.call(*h.files, "Load", piece("a.otx", "OTX", "partial", true, false)), "a.otx");
        EXPECT_EQ(h.call(*h.files, "Load", piece("new.otx", "OTX", "partial", true, false)), "new.otx");
    }
    EXPECT_EQ(fstest::readAll(*Vorm::FsHelper::GetInputStream(t.store(), Vorm::Fs::FileDetails("a.otx", "OTX"), "")),
              "good");
    EXPECT_THROW(t.store()->OpenInput(Vorm::Fs::FileDetails("new.otx", "OTX"), ""), std::runtime_error);
    EXPECT_EQ(t.filesOnDisk(), (std::vector<std::string>{"external/OTX/.meta-a.otx", "external/OTX/a.otx"}));
}

}  // namespace
