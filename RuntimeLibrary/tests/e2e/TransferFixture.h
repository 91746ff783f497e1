#pragma once
// VormRuntime with its caches below a temp folder and the test cipher keys in $VORM_REGISTRY,
// with helpers for "Load" in base64 pieces and "Save".
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeLibrary/tests/e2e/RuntimeProcess.h"
#include "testsupport/TestEnv.h"

namespace vormtest {

class TransferE2e : public ::testing::Test {
protected:
    TransferE2e();

    // Starts (or restarts) the runtime; its caches stay.
    void start();
    // The folder of a cache.
    std::filesystem::path cacheFolder(const std::string& cache) const;

    // Sends request and returns its final response; "type" and "value" shorthands.
    COtxValue call(const std::string& request, const COtxValue& parameters = COtxMap());
    std::string typeOf(const COtxValue& response) const;
    COtxValue valueOf(const COtxValue& response) const;
    // "Success" answers as their value; "Fail" as "Fail: " + text.
    std::string answer(const std::string& request, const COtxValue& parameters = COtxMap());

    // One "Load" piece; extra entries are added to the parameters.
    COtxValue loadPiece(const std::string& fileName, const std::string& fileType, const std::string& bytes, bool first,
                        bool last, const COtxValue& extra = COtxMap());
    // The whole file in pieces of pieceSize bytes (the first with "first", the last with "last");
    // every piece must succeed.
    void load(const std::string& fileName, const std::string& fileType, const std::string& bytes, std::size_t pieceSize,
              const COtxValue& extra = COtxMap());

    struct Saved {
        std::string type;                 // of the final response
        std::string failure;              // its text when "Fail"
        std::vector<std::string> pieces;  // base64 of every "Progress"
        std::string bytes;                // the pieces decoded
    };
    Saved save(const std::string& fileName, const std::string& fileType, const std::string& location = "");

    // Regular files below the caches' root, relative to it, without the store's metadata.
    std::vector<std::string> dataFilesOnDisk() const;

    TempDir temp_;
    std::unique_ptr<RuntimeProcess> runtime_;
    long long nextId_ = 1;
};

}  // namespace vormtest
