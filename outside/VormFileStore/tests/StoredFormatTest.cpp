// Format descriptors of stored files: taken apart, built, and the two tests on their text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StoredFormat.h"

namespace {

using Vorm::Fs::StoredFormat;
namespace Formats = Vorm::Fs::Formats;

// Parse and Descriptor() are checked as a pair, and the rebuilt text may differ from what was
// read. "NONE:ZIP" parses to Formats::NONE with label "ZIP" and is rebuilt as just "ZIP", because
// that encoding is not written out. "IDEA:" loses its trailing colon, since an empty label adds
// none. Only the first colon after a known encoding splits, so "DEFAULT:ENC:ZIP" keeps "ENC:ZIP"
// whole as its label.
TEST(StoredFormat, DescriptorsAreTakenApartAndBuiltAgain) {
    const struct {
        std::string descriptor;
        std::string encoding;
        std::string label;
        std::string rebuilt;  // Descriptor() of the parts
    } cases[] = {
        {"", Formats::NONE, "", ""},
        {"NONE", "NONE", "", ""},
        {"NONE:ZIP", Formats::NONE, "ZIP", "ZIP"},
        {"DEFAULT", Formats::DEFAULTENC, "", "DEFAULT"},
        {"DEFAULT:ODX", Formats::DEFAULTENC, "ODX", "DEFAULT:ODX"},
        {"DEFAULT:ENC:ZIP", Formats::DEFAULTENC, "ENC:ZIP", "DEFAULT:ENC:ZIP"},
        {"IDEA:", Formats::IDEAENC, "", "IDEA"},
        {"ENC:ZIP", "ENC:ZIP", "", "ENC:ZIP"},  // no constant before the colon: all encoding
        {"XENC:ZIP", "XENC:ZIP", "", "XENC:ZIP"},
        {"PDX", Formats::PDX, "", "PDX"},
    };
    for (const auto& c : cases) {
        const StoredFormat f = StoredFormat::Parse(c.descriptor);
        EXPECT_EQ(f.encoding, c.encoding) << c.descriptor;
        EXPECT_EQ(f.label, c.label) << c.descriptor;
        EXPECT_EQ(f.Descriptor(), c.rebuilt) << c.descriptor;
    }
}

// "ENC:ZIP" counts as packed flashware both alone and behind "DEFAULT:". "PDX" is packed without
// being flashware, and only when nothing follows it: "PDX:label" is not packed.
TEST(StoredFormat, DefaultEncryptionAndPackedArchivesAreSeenInTheText) {
    const struct {
        std::string descriptor;
        bool defaultEncrypted;
        bool packed;
        bool flashware;
    } cases[] = {
        {"DEFAULT:ODX", true, false, false},    {"NONE", false, false, false},
        {"ENC:ZIP", false, true, true},         {"DEFAULT:ENC:ZIP", true, true, true},
        {"PDX", false, true, false},            {"PDX:label", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredFormat::IsDefaultEncrypted(c.descriptor), c.defaultEncrypted) << c.descriptor;
        EXPECT_EQ(StoredFormat::IsPacked(c.descriptor), c.packed) << c.descriptor;
        EXPECT_EQ(StoredFormat::IsPackedFlashware(c.descriptor), c.flashware) << c.descriptor;
    }
}

// A text with n bars gives n + 1 layers, and none are dropped or trimmed. The empty text is
// therefore one empty layer, "|" is two, and the blanks in " IDEA | GZIP" stay with their layers.
TEST(StoredFormat, LayersAreSplitAtEveryBarAsTheyStand) {
    const struct {
        std::string descriptors;
        std::vector<std::string> layers;
    } cases[] = {
        {"", {""}},
        {"IDEA", {"IDEA"}},
        {"IDEA|GZIP", {"IDEA", "GZIP"}},
        {"ENC:ZIP|", {"ENC:ZIP", ""}},
        {"|", {"", ""}},
        {" IDEA | GZIP", {" IDEA ", " GZIP"}},
    };
    for (const auto& c : cases) EXPECT_EQ(StoredFormat::Layers(c.descriptors), c.layers) << c.descriptors;
}

}  // namespace
