// The flash files of a run that names a PDX package: read from the package's members only.
#include "RuntimeLibrary/PackageFlashStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "RuntimeLibrary/tests/TestStore.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StoredFormat.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"

namespace fs = Vorm::Fs;
namespace helper = Vorm::FsHelper;

namespace {

// What a reader gets for a file, as the flash object reads it: its bytes, or "failed: " + why.
std::string read(fs::FileStore& store, const fs::FileDetails& d, const std::string& cache = fs::Caches::DEFAULT) {
    // Failures to open and failures to read both end up as text, so a refusal can be compared like
    // content and doesn't stop the loop over the cases.
    try {
        return fstest::readAll(*fs::OpenStoredInput(store, d, cache));
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

// The shared store and the package hold different bytes under the same names: "app.bin" is "stored
// app.bin" in the one and "root app" in the other. An answer that begins with "stored" would
// therefore show that a flash read fell through to the shared store.
TEST(PackageFlashStore, FlashFilesComeFromThePackageOnly) {
    vormtest::TestStore t;
    for (const char* name : {"app.bin", "alone.bin", "data/cal.bin"}) {
        std::istringstream in(std::string("stored ") + name);
        helper::StoreFile(t.store(), fs::FileDetails(name, fs::Categories::FLASH), fs::Caches::DEFAULT,
                          fs::Formats::DEFAULTENC, in);
    }
    // The same name in another category, to prove that the package takes over flash files only.
    std::istringstream otx("a sequence");
    helper::StoreFile(t.store(), fs::FileDetails("app.bin", "OTX"), fs::Caches::DEFAULT, fs::Formats::NONE, otx);
    const std::string pdx = vormtest::pdxPackage({{"ecu.odx-f", "odx-f"},
                                        {"app.bin", "root app"},
                                        {"data/cal.bin", "calibration"},
                                        {"data/sub/deep.bin", "deep"},
                                        {"a/twice.bin", "first"},
                                        {"b/twice.bin", "second"},
                                        {"README", "no extension"}});
    vorm::PackageFlashStore store(t.store(), "pkg", helper::GetPdxContent(t.store(), fstest::input(pdx)));

    // A name matches either the full member path or the bare file name. "deep.bin" finds
    // data/sub/deep.bin, while the partial path "sub/deep.bin" matches nothing. A bare name found
    // in two folders is refused with both paths rather than settled by order, and "alone.bin"
    // fails although the shared store has it.
    const struct {
        const char* name;
        std::string read;
    } cases[] = {
        {"app.bin", "root app"},
        {"data/cal.bin", "calibration"},
        {"cal.bin", "calibration"},
        {"deep.bin", "deep"},
        {"README", "no extension"},
        {"sub/deep.bin", "failed: File sub/deep.bin is not in the PDX package \"pkg\""},
        {"alone.bin", "failed: File alone.bin is not in the PDX package \"pkg\""},
        {"twice.bin", "failed: File twice.bin is in several folders of the PDX package \"pkg\": a/twice.bin, b/twice.bin"},
        {"ecu.odx-f", "failed: File ecu.odx-f is not in the PDX package \"pkg\""},
    };
    for (const auto& c : cases) {
        const fs::FileDetails d(c.name, fs::Categories::FLASH);
        EXPECT_EQ(read(store, d), c.read) << c.name;
        // Reading again must give the same answer, for refusals as well as for content.
        EXPECT_EQ(read(store, d), c.read) << c.name << ", read again";
    }
    // Other categories and the files of the shared store are as stored.
    EXPECT_EQ(read(store, fs::FileDetails("app.bin", "OTX")), "a sequence");
    // Wrapping the store leaves the shared one unchanged: read directly, it still gives its own
    // flash file.
    EXPECT_EQ(read(*t.store(), fs::FileDetails("app.bin", fs::Categories::FLASH)), "stored app.bin");
}

}  // namespace
