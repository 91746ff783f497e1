#pragma once
// A private simulated USB bus with VCIs for tests of the loaded libHalvo.so; every test ends its
// clients and its VCIs.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#include "Halvo/tests/CnxLibrary.h"
#include "simulators/SimUsbVci/SimUsbVci.h"
#include "testsupport/TestEnv.h"

namespace halvotest {

class CnxFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvoXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::setenv("VORM_USB_SIM_DIR", folder_.c_str(), 1);
        mutexName_ = "halvoTest" + std::to_string(::getpid());
        ::setenv("HALVO_MUTEX_NAME", mutexName_.c_str(), 1);
        Events::of(0).clear();
        Events::of(1).clear();
    }
    void TearDown() override {
        cnx.CNX_End();
        vcis_.clear();
        ::shm_unlink(("/" + mutexName_ + "." + std::to_string(::getuid())).c_str());
        std::filesystem::remove_all(folder_);
    }
    vorm::platform::SimUsbVci& addVci(const std::string& instance = "079b0028abcdef", bool plug = true) {
        vcis_.push_back(std::make_unique<vorm::platform::SimUsbVci>(folder_, instance));
        if (plug) {
            EXPECT_TRUE(vcis_.back()->plug());
        }
        return *vcis_.back();
    }
    uint32_t init(CnxDeviceEventCallback callback = firstClient) {
        auto params = clientParams(callback);
        return cnx.CNX_Init(&params);
    }
    // The enumeration as a vector (the list freed).
    std::vector<CnxDeviceDesc> enumerate() {
        CnxDeviceFilter filter{};
        CnxDeviceList* list = nullptr;
        EXPECT_EQ(cnx.CNX_EnumDevice(&filter, 10, &list), 0u);
        std::vector<CnxDeviceDesc> out;
        if (!list) return out;
        out.assign(list->devices, list->devices + list->count);
        EXPECT_EQ(cnx.CNX_FreeDeviceList(list), 0u);
        return out;
    }
    // The enumeration once it holds count entries (a removed device leaves the list just after its
    // clients heard of it); what it holds at the deadline otherwise.
    std::vector<CnxDeviceDesc> enumerateUntil(std::size_t count) {
        std::vector<CnxDeviceDesc> list;
        vormtest::waitFor([&] { return (list = enumerate()).size() == count; });
        return list;
    }
    CnxDeviceDesc* attach(const CnxDeviceDesc& device, uint32_t mode = 1, uint32_t expected = 0) {
        CnxLinkParams params{};
        CnxDeviceDesc* handle = nullptr;
        EXPECT_EQ(cnx.CNX_AttachDevice(&device, mode, &params, &handle), expected);
        return handle;
    }
    static CnxDeviceDesc slotDevice(uint8_t slot) {
        CnxDeviceDesc d{};
        d.id[5] = slot;
        return d;
    }

    Cnx& cnx = Cnx::get();
    std::string folder_;
    std::string mutexName_;
    std::vector<std::unique_ptr<vorm::platform::SimUsbVci>> vcis_;
};

}  // namespace halvotest
