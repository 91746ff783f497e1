// "RunSequence" through the built VormRuntime: documents from DDP containers and from single
// stored files, events of a run, steering and cancelling it, diagnostic communication with the
// simulated module, failures, and the end of input during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <vector>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/TestStore.h"
#include "RuntimeLibrary/tests/run/RunFixture.h"
#include "RuntimeLibrary/tools/DdpContainer.h"
#include "extension/MessageFrame.h"
#include "outside/Valdex/Valdex.h"
#include "outside/VormFileStore/EncryptionTranscoder.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/tests/TestKeys.h"

namespace vormtest {
namespace {

COtxValue text(const char* value) { return COtxString(value); }

std::string member(const COtxValue& map, const char* key) {
    const auto found = map.Map().find(COtxString(key));
    if (found == map.Map().end()) return "(missing)";
    return found->second.Type() == OTX::StringType ? found->second.String() : found->second.ToJSON().String();
}

const char* const EngineScenario =
    "module 1 1 AVAIL Engine\n"
    "vbatt 1 12600\n"
    "response 22F190 62F1905756575A5A5A314A5A5857303030303031\n";

// Bytes encrypted as a PDX package is: IDEA with the test keys, or with the keys of another seed.
std::string ideaEncrypted(const std::string& bytes, std::uint32_t otherSeed = 0) {
    if (otherSeed == 0) return encodeWith(bytes, Vorm::Fs::Formats::IDEAENC);
    const Vorm::Fs::KydCipherKeys keys = kydtest::makeKeys(otherSeed);
    std::istringstream in(bytes);
    std::ostringstream out;
    Vorm::Fs::EncryptionTranscoder("idea-cbc", keys.ideaKey, keys.ideaIv).Encode(in, out);
    return out.str();
}

// A PDX package whose first member is the ZIP of the package's files.
std::string pdxPackage(const std::string& files, std::uint32_t otherSeed = 0) {
    return ideaEncrypted(fstest::makeZip({{"package.zip", files}}), otherSeed);
}

class Run : public RunE2e {
protected:
    // The final answer of a run: its value as JSON after "Success: " or its text after "Fail: ".
    std::string outcome(long long id) {
        const COtxValue response = finalOf(id);
        const COtxValue value = valueOf(response);
        const std::string shown = value.Type() == OTX::StringType ? value.String() : value.ToJSON().String();
        return typeOf(response) + ": " + shown;
    }
    std::string run(const COtxValue& parameters) { return outcome(startRun(parameters)); }
};

TEST_F(Run, FromADdpContainerWithItsContextAndOtherEntries) {
    // Flash data as a packed image holds it (kept as it is in the stored form), then text.
    const std::string flash = fstest::sample(300 * 1024, 7) + "flash bytes";
    loadContainer("progress", {{"OTX", "progress.otx", testDocument("progress.otx")},
                               {"CONTEXT", "context.json", R"({"vehicleName":"Estate 2.0"})"},
                               {"FLASH", "app.bin", flash}});
    const long long id =
        startRun(mapOf({{"sequenceId", text("progress")}, {"parameters", mapOf({{"count", COtxInt(3)}})}}));
    EXPECT_EQ(outcome(id), R"(Success: {"steps":3,"vehicle":"Estate 2.0"})");
    // Every event carries the run's name, in the order the sequence raised them.
    std::vector<std::string> percents;
    for (const COtxValue& event : progressOf(id)) {
        EXPECT_EQ(member(event, "sequenceId"), "progress") << event;
        if (member(event, "event") == "progress") percents.push_back(member(event, "percent"));
    }
    EXPECT_EQ(percents, (std::vector<std::string>{"1", "2", "3"}));
    // The container's other entry is now a stored file.
    EXPECT_TRUE(save("app.bin", "FLASH").bytes == flash);

    // With "sequenceName" the run goes by that name.
    const long long named = startRun(mapOf({{"sequenceId", text("progress")}, {"sequenceName", text("second")}}));
    EXPECT_EQ(outcome(named), R"(Success: {"steps":3,"vehicle":"Estate 2.0"})");
    for (const COtxValue& event : progressOf(named)) EXPECT_EQ(member(event, "sequenceId"), "second");
}

TEST_F(Run, FromSingleStoredFilesWithTheSharedContext) {
    writeScenario(EngineScenario);
    loadDocument("identify", "OTX", demoDocument("identify.otx"));
    loadDocument("engine", "ODX", demoDocument("engine.odx"));
    ASSERT_EQ(answer("UpdateContext", mapOf({{"data", mapOf({{"workshopName", text("North")}})}})), "");
    selectModule();
    // "odxfId" names no PDX package and no ODX-F document: the run fails with the store's text.
    const std::string missing =
        run(mapOf({{"sequenceId", text("identify")}, {"odxId", text("engine")}, {"odxfId", text("nothing")}}));
    EXPECT_EQ(missing.rfind("Fail: ", 0), 0u) << missing;
    EXPECT_EQ(run(mapOf({{"sequenceId", text("identify")}, {"odxId", text("engine")}})),
              R"(Success: {"batteryVoltage":12600,"vin":"WVWZZZ1JZXW000001","workshop":"North"})");
}

TEST_F(Run, FlashDataFromAStoredOdxfDocumentNamedByOdxfId) {
    loadDocument("flash", "OTX", testDocument("flash.otx"));
    loadDocument("ecu", "ODX-F", testDocument("ecu.odx-f"));
    loadDocument("app.bin", "FLASH", std::string("\x01\x02\xFE", 3));  // stored encrypted
    // "ecu" names no PDX package: the stored ODX-F document of that name is used.
    EXPECT_EQ(run(mapOf({{"sequenceId", text("flash")}, {"odxfId", text("ecu")}})),
              R"(Success: {"code":"0102FE","sessions":[{"blocks":["Code"],"session":"Application"}]})");
    // Without it the sequence has no flash object.
    const std::string without = run(mapOf({{"sequenceId", text("flash")}}));
    EXPECT_EQ(without.rfind("Fail: OTX runtime exception: Uncaught FlashException", 0), 0u) << without;
}

// A PDX package named by "odxfId" is read from itself, whatever names its other members have
// (here one too long for the store to spell, sorted before the flash data): neither a stored
// ODX-F document of that name nor flash data stored alone is used instead.
TEST_F(Run, APdxPackageIsReadWhateverNamesItsMembersHave) {
    loadDocument("flash", "OTX", testDocument("flash.otx"));
    const std::string longName = std::string(100, '+') + ".bin";  // spelled "%2B" by the store: too long
    const std::string package =
        fstest::makeZip({{"ecu.odx-f", testDocument("ecu.odx-f")}, {"app.bin", "new"}, {longName, "x"}});
    loadDocument("ecu", "PDX", pdxPackage(package));
    for (const bool earlierStored : {false, true}) {
        SCOPED_TRACE(earlierStored ? "an ODX-F document and flash data of that name stored" : "nothing else");
        if (earlierStored) {
            loadDocument("ecu", "ODX-F", testDocument("ecu.odx-f"));
            loadDocument("app.bin", "FLASH", "old");
        }
        EXPECT_EQ(run(mapOf({{"sequenceId", text("flash")}, {"odxfId", text("ecu")}})),
                  R"(Success: {"code":"6E6577","sessions":[{"blocks":["Code"],"session":"Application"}]})");
    }
    EXPECT_EQ(save("app.bin", "FLASH").bytes, "old");
}

// A PDX package, stored under the name that "odxfId" gives, that cannot be read fails the run
// with its reason: neither the ODX-F document of that name nor flash data stored alone is used in
// its place, and no package changes what is stored. A package that is read but holds no ODX-F
// still takes the stored document.
TEST_F(Run, AStoredPdxPackageThatCannotBeReadFailsTheRun) {
    loadDocument("flash", "OTX", testDocument("flash.otx"));
    loadDocument("app.bin", "FLASH", "\x09\x09\x09");
    const std::string odxf = testDocument("ecu.odx-f");
    const COtxValue flashRun = mapOf({{"sequenceId", text("flash")}, {"odxfId", text("ecu")}});
    const std::string good = pdxPackage(fstest::makeZip({{"ecu.odx-f", odxf}, {"app.bin", "\x01\x01\x01"}}));
    loadDocument("ecu", "PDX", good);
    EXPECT_EQ(run(flashRun), R"(Success: {"code":"010101","sessions":[{"blocks":["Code"],"session":"Application"}]})");

    const std::string newer = fstest::makeZip({{"ecu.odx-f", odxf}, {"app.bin", "\x02\x02\x02"}});
    std::string crc = fstest::makeZip({{"app.bin", "\x02\x02\x02", true}, {"ecu.odx-f", odxf}});
    crc[crc.find("\x02\x02\x02")] = '\x03';  // the stored member's bytes no longer match its CRC
    std::string odxfCrc = fstest::makeZip({{"app.bin", "\x02\x02\x02"}, {"ecu.odx-f", odxf, true}});
    odxfCrc[odxfCrc.find("<FLASH")] = '(';  // only the ODX-F is damaged, the flash data is whole
    const std::string packed = pdxPackage(newer);
    std::string changed = packed;
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
    const struct {
        const char* what;
        std::string package;
        const char* reason;
    } damaged[] = {
        {"one byte changed", changed, "ZIP member \"package.zip\": damaged data"},
        {"cut short", packed.substr(0, packed.size() / 2), "Not a ZIP archive, or a damaged one"},
        {"another key", pdxPackage(newer, 7), "Not a ZIP archive, or a damaged one"},
        {"a ZIP without its inner package", ideaEncrypted(fstest::makeZip({})), "Failed to extract file data"},
        {"an inner member whose CRC does not match", pdxPackage(crc), "ZIP member \"app.bin\": CRC mismatch"},
        {"a damaged ODX-F beside whole flash data", pdxPackage(odxfCrc), "ZIP member \"ecu.odx-f\": CRC mismatch"},
    };
    for (const bool documentStored : {true, false}) {
        if (documentStored) {
            loadDocument("ecu", "ODX-F", odxf);
        } else {
            ASSERT_EQ(answer("Delete", mapOf({{"fileName", text("ecu")}, {"fileType", text("ODX-F")}})), "");
        }
        for (const auto& d : damaged) {
            SCOPED_TRACE(std::string(d.what) + (documentStored ? ", an ODX-F document of that name stored" : ""));
            loadDocument("ecu", "PDX", d.package);
            const std::string answered = run(flashRun);
            const std::string failure = "Fail: The PDX package \"ecu\" cannot be read: ";
            EXPECT_EQ(answered, failure + d.reason);
            EXPECT_EQ(save("app.bin", "FLASH").bytes, "\x09\x09\x09");
        }
    }

    // A readable package without an ODX-F: its flash data with the stored ODX-F document.
    loadDocument("ecu", "ODX-F", odxf);
    loadDocument("ecu", "PDX", pdxPackage(fstest::makeZip({{"app.bin", "\x03\x03\x03"}})));
    EXPECT_EQ(run(flashRun), R"(Success: {"code":"030303","sessions":[{"blocks":["Code"],"session":"Application"}]})");
}

// The answer of flash.otx with the bytes of data block "Code" in hex.
std::string flashAnswer(const std::string& code) {
    return R"(Success: {"code":")" + code + R"(","sessions":[{"blocks":["Code"],"session":"Application"}]})";
}

// Runs of flash-dialog.otx, which waits in a dialog before it reads data block "Code".
class FlashRuns : public Run {
protected:
    FlashRuns() {
        loadDocument("flash", "OTX", testDocument("flash.otx"));
        loadDocument("waits", "OTX", testDocument("flash-dialog.otx"));
    }
    // A package of ecu.odx-f and the members.
    static std::string ecuPackage(std::vector<fstest::ZipMember> members) {
        members.insert(members.begin(), {"ecu.odx-f", testDocument("ecu.odx-f")});
        return pdxPackage(fstest::makeZip(members));
    }
    // Starts a run of package that waits in its dialog.
    long long startWaiting(const char* package) {
        const long long id = startRun(mapOf({{"sequenceId", text("waits")}, {"sequenceName", text(package)},
                                             {"odxfId", text(package)}}));
        EXPECT_TRUE(waitForEvent(id, "event", text("dialog"))) << package;
        return id;
    }
    // Answers the dialog of the run, which then reads its flash data.
    void confirm(long long id, const char* package) {
        for (const COtxValue& event : progressOf(id)) {
            if (member(event, "event") != "dialog") continue;
            EXPECT_EQ(answer("SendEvent", mapOf({{"sequenceId", text(package)},
                                                 {"eventId", OTX::GetParameter(event, "eventId", OTX::IntegerType)}})),
                      "");
        }
    }
    std::string flashRun(const char* package) {
        return run(mapOf({{"sequenceId", text("flash")}, {"odxfId", text(package)}}));
    }
};

// Runs of packages whose members have the same name each read their own package's bytes while
// they run at once; a package replaced while a run of it waits leaves that run with what it read.
TEST_F(FlashRuns, EachRunReadsItsOwnPackage) {
    loadDocument("a", "PDX", ecuPackage({{"app.bin", "\xAA\xAA\xAA"}}));
    loadDocument("b", "PDX", ecuPackage({{"app.bin", "\xBB\xBB\xBB"}}));
    loadDocument("c", "PDX", ecuPackage({{"app.bin", "\xCC\xCC\xCC"}}));
    const long long a = startWaiting("a");
    const long long c = startWaiting("c");
    EXPECT_EQ(flashRun("b"), flashAnswer("BBBBBB"));
    loadDocument("a", "PDX", ecuPackage({{"app.bin", "\xA2\xA2\xA2"}}));
    confirm(c, "c");
    EXPECT_EQ(outcome(c), R"(Success: {"code":"CCCCCC"})");
    confirm(a, "a");
    EXPECT_EQ(outcome(a), R"(Success: {"code":"AAAAAA"})");
    EXPECT_EQ(flashRun("a"), flashAnswer("A2A2A2"));
}

// The same with a run of the other package in a second runtime on the same store.
TEST_F(FlashRuns, TwoRuntimesOnOneStoreEachReadTheirOwnPackage) {
    loadDocument("a", "PDX", ecuPackage({{"app.bin", "\xAA\xAA\xAA"}}));
    loadDocument("b", "PDX", ecuPackage({{"app.bin", "\xBB\xBB\xBB"}}));
    const long long a = startWaiting("a");
    {
        RuntimeProcess other({}, temp_.path());
        other.request("RunSequence", 1, mapOf({{"sequenceId", text("flash")}, {"odxfId", text("b")}}));
        const COtxValue response = other.finalResponse(1);
        EXPECT_EQ(typeOf(response) + ": " + valueOf(response).ToJSON().String(),
                  flashAnswer("BBBBBB"));
    }
    confirm(a, "a");
    EXPECT_EQ(outcome(a), R"(Success: {"code":"AAAAAA"})");
}

// A package's flash file is found where the package holds it, in a sub-folder too; a file its
// ODX-F names that the package lacks (or holds in two folders, or as two members of one path)
// fails the run naming the file and the package, also when an earlier package or a file stored
// alone had one of that name. The same name stored alone still serves the ODX-F document stored
// alone.
TEST_F(FlashRuns, FlashDataOnlyFromThePackage) {
    loadDocument("alone", "ODX-F", testDocument("ecu.odx-f"));
    loadDocument("app.bin", "FLASH", std::string("\x01\x02\x03", 3));
    const struct {
        const char* what;
        std::vector<fstest::ZipMember> members;
        std::string answer;
    } cases[] = {
        {"at the root", {{"app.bin", "\x0A\x0B\x0C"}}, flashAnswer("0A0B0C")},
        {"in a sub-folder", {{"data/app.bin", "\x0D\x0E"}}, flashAnswer("0D0E")},
        {"at the root and in a sub-folder", {{"app.bin", "\x11"}, {"data/app.bin", "\x22"}}, flashAnswer("11")},
        {"none",
         {{"other.bin", "\x33"}},
         "Fail: OTX runtime exception: Uncaught FlashException: Flash: Data file app.bin of data block Code: "
         "File app.bin is not in the PDX package \"pkg\""},
        {"in two sub-folders",
         {{"a/app.bin", "\x44"}, {"b/app.bin", "\x55"}},
         "Fail: OTX runtime exception: Uncaught FlashException: Flash: Data file app.bin of data block Code: "
         "File app.bin is in several folders of the PDX package \"pkg\": a/app.bin, b/app.bin"},
        {"twice at the root",
         {{"app.bin", "\x66"}, {"app.bin", "\x77"}},
         "Fail: OTX runtime exception: Uncaught FlashException: Flash: Data file app.bin of data block Code: "
         "File app.bin is in the PDX package \"pkg\" more than once: 2 members named app.bin"},
        {"twice in a sub-folder",
         {{"f/app.bin", "\x66"}, {"f/app.bin", "\x77"}},
         "Fail: OTX runtime exception: Uncaught FlashException: Flash: Data file app.bin of data block Code: "
         "File app.bin is in the PDX package \"pkg\" more than once: 2 members named f/app.bin"},
        {"its ODX-F twice",
         {{"app.bin", "\x66"}, {"ecu.odx-f", testDocument("ecu.odx-f")}},
         "Fail: File ecu.odx-f is in the PDX package \"pkg\" more than once: 2 members named ecu.odx-f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loadDocument("pkg", "PDX", ecuPackage(c.members));
        EXPECT_EQ(flashRun("pkg").substr(0, c.answer.size()), c.answer);  // a failure goes on with where
        EXPECT_EQ(flashRun("alone"), flashAnswer("010203"));
    }
}

// Runs of DDP containers made by vorm-make-ddp whose entries share names: each reads its own
// container's entries, whatever other containers stored meanwhile.
class ContainerRuns : public FlashRuns {
protected:
    static Document app(const std::string& bytes) { return {"FLASH", "app.bin", bytes}; }
    static Document sequence(bool waits) {
        const char* name = waits ? "flash-dialog.otx" : "flash.otx";
        return {"OTX", name, testDocument(name)};
    }
    // A container of flash.otx, or of flash-dialog.otx when it waits, with ecu.odx-f and entries.
    void loadFlashContainer(const char* name, bool waits, const std::vector<Document>& entries) {
        std::vector<Document> documents{sequence(waits), {"ODX-F", "ecu.odx-f", testDocument("ecu.odx-f")}};
        documents.insert(documents.end(), entries.begin(), entries.end());
        loadContainer(name, documents);
    }
    // Starts a run of a container that waits in its dialog, named like the container.
    long long startWaitingRun(const char* container, const char* odxfId = "") {
        const long long id = startRun(mapOf({{"sequenceId", text(container)}, {"odxfId", text(odxfId)}}));
        EXPECT_TRUE(waitForEvent(id, "event", text("dialog"))) << container;
        return id;
    }
    std::string containerRun(const char* container, const char* odxfId = "") {
        return run(mapOf({{"sequenceId", text(container)}, {"odxfId", text(odxfId)}}));
    }
    static std::string code(const char* bytes) { return std::string(R"(Success: {"code":")") + bytes + "\"}"; }
    static constexpr const char* FlashFailure =
        "Fail: OTX runtime exception: Uncaught FlashException: Flash: Data file app.bin of data block Code: ";
};

// Runs that wait while another container's run stores its own app.bin each flash their own
// container's bytes; a container replaced while its run waits leaves that run with what it read.
// Each entry is still stored as a file.
TEST_F(ContainerRuns, EachRunReadsItsOwnContainer) {
    loadFlashContainer("aw", true, {app("\xAA\xAA\xAA")});
    loadFlashContainer("b", false, {app("\xBB\xBB\xBB")});
    loadFlashContainer("cw", true, {app("\xCC\xCC\xCC")});
    const long long aw = startWaitingRun("aw");
    const long long cw = startWaitingRun("cw");
    EXPECT_EQ(containerRun("b"), flashAnswer("BBBBBB"));
    loadFlashContainer("aw", true, {app("\xA2\xA2\xA2")});
    confirm(cw, "cw");
    EXPECT_EQ(outcome(cw), code("CCCCCC"));
    confirm(aw, "aw");
    EXPECT_EQ(outcome(aw), code("AAAAAA"));
    EXPECT_EQ(save("app.bin", "FLASH").bytes, "\xBB\xBB\xBB");
}

// The same with the other container's run in a second runtime on the same store.
TEST_F(ContainerRuns, TwoRuntimesOnOneStoreEachReadTheirOwnContainer) {
    loadFlashContainer("aw", true, {app("\xAA\xAA\xAA")});
    loadFlashContainer("b", false, {app("\xBB\xBB\xBB")});
    const long long aw = startWaitingRun("aw");
    {
        RuntimeProcess other({}, temp_.path());
        other.request("RunSequence", 1, mapOf({{"sequenceId", text("b")}}));
        const COtxValue response = other.finalResponse(1);
        EXPECT_EQ(typeOf(response) + ": " + valueOf(response).ToJSON().String(), flashAnswer("BBBBBB"));
    }
    confirm(aw, "aw");
    EXPECT_EQ(outcome(aw), code("AAAAAA"));
}

// A file the container lacks is never another container's entry: the run fails naming the file
// and both containers. A file stored on its own serves it, until a container's run stores its
// entry of that name over it.
TEST_F(ContainerRuns, AFileTheContainerLacksIsReadOnlyWhenStoredOnItsOwn) {
    loadFlashContainer("b", false, {app("\xBB\xBB\xBB")});
    loadFlashContainer("none", false, {});
    const std::string others = std::string(FlashFailure) +
                               "FLASH file app.bin is not in the DDP container \"none\" (the stored one is an "
                               "entry of the DDP container \"b\")";
    EXPECT_EQ(containerRun("b"), flashAnswer("BBBBBB"));
    EXPECT_EQ(containerRun("none").substr(0, others.size()), others);
    loadDocument("app.bin", "FLASH", "\x01\x02\x03");
    EXPECT_EQ(containerRun("none"), flashAnswer("010203"));
    EXPECT_EQ(containerRun("b"), flashAnswer("BBBBBB"));
    EXPECT_EQ(containerRun("none").substr(0, others.size()), others);
}

// Containers that carry a PDX package of one name each read their own when the run names it by
// "odxfId", one after the other and at once; one that lacks it never reads another's, only a
// package stored on its own.
TEST_F(ContainerRuns, APdxEntryNamedByOdxfIdComesFromTheRunsContainer) {
    const auto package = [](const char* bytes) { return Document{"PDX", "pk", ecuPackage({{"app.bin", bytes}})}; };
    loadContainer("p1", {sequence(true), package("\x11")});
    loadContainer("p2", {sequence(false), package("\x22")});
    loadContainer("p3", {sequence(false)});
    const long long p1 = startWaitingRun("p1", "pk");
    EXPECT_EQ(containerRun("p2", "pk"), flashAnswer("22"));
    confirm(p1, "p1");
    EXPECT_EQ(outcome(p1), code("11"));
    EXPECT_EQ(containerRun("p3", "pk"),
              "Fail: PDX file pk is not in the DDP container \"p3\" (the stored one is an entry of the DDP "
              "container \"p2\")");
    loadDocument("pk", "PDX", ecuPackage({{"app.bin", "\x33"}}));
    EXPECT_EQ(containerRun("p3", "pk"), flashAnswer("33"));

    for (int round = 0; round < 10 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long long first = startRun(mapOf({{"sequenceId", text("p2")}, {"odxfId", text("pk")}}));
        const long long second = startRun(mapOf({{"sequenceId", text("p1")}, {"odxfId", text("pk")}}));
        ASSERT_TRUE(waitForEvent(second, "event", text("dialog")));
        confirm(second, "p1");
        EXPECT_EQ(outcome(first), flashAnswer("22"));
        EXPECT_EQ(outcome(second), code("11"));
    }
}

// A container with two entries of one name and type is refused naming the entry and where it is
// in the container; nothing of it is stored.
TEST_F(ContainerRuns, AContainerWithTwoEntriesOfOneNameIsRefused) {
    const std::string container =
        vormtools::ddpHeader() + vormtools::ddpEntry("flash.otx", "OTX", testDocument("flash.otx")) +
        vormtools::ddpEntry("ecu.odx-f", "ODX-F", testDocument("ecu.odx-f")) +
        vormtools::ddpEntry("app.bin", "FLASH", "\x01") + vormtools::ddpEntry("app.bin", "FLASH", "\x02");
    loadDocument("twice", "DDP", encodeWith(container, Vorm::Fs::Formats::DDP));
    EXPECT_EQ(containerRun("twice"),
              "Fail: The DDP container \"twice\" holds the entry app.bin:FLASH more than once: entries 3 and 4");
    EXPECT_EQ(save("app.bin", "FLASH").type, "Fail");
}

TEST_F(Run, DiagnosticActionReadsTheModuleOrFailsWithoutOne) {
    writeScenario(EngineScenario);
    loadContainer("identify", {{"OTX", "identify.otx", demoDocument("identify.otx")},
                               {"ODX", "engine.odx", demoDocument("engine.odx")},
                               {"CONTEXT", "context.json", demoDocument("context.json")}});
    const std::string unselected = run(mapOf({{"sequenceId", text("identify")}}));
    EXPECT_EQ(unselected.rfind("Fail: OTX runtime exception: ", 0), 0u) << unselected;
    EXPECT_NE(unselected.find("No module selected"), std::string::npos) << unselected;

    selectModule();
    const long long id = startRun(mapOf({{"sequenceId", text("identify")}}));
    EXPECT_EQ(outcome(id),
              R"(Success: {"batteryVoltage":12600,"vin":"WVWZZZ1JZXW000001","workshop":"Vorm demo workshop"})");
    EXPECT_TRUE(waitForEvent(id, "text", text("WVWZZZ1JZXW000001")));
}

TEST_F(Run, DialogAnsweredBySendEvent) {
    loadDocument("dialog", "OTX", testDocument("dialog.otx"));
    const long long id = startRun(mapOf({{"sequenceId", text("dialog")}}));
    ASSERT_TRUE(waitForEvent(id, "event", text("dialog")));
    COtxValue dialog;
    for (const COtxValue& event : progressOf(id))
        if (member(event, "event") == "dialog") dialog = event;
    EXPECT_EQ(member(dialog, "message"), "Mileage?");
    EXPECT_EQ(answer("SendEvent", mapOf({{"sequenceId", text("dialog")},
                                         {"eventId", OTX::GetParameter(dialog, "eventId", OTX::IntegerType)},
                                         {"answer", text("123456")}})),
              "");
    EXPECT_EQ(outcome(id), R"(Success: {"answer":"123456"})");
    EXPECT_EQ(answer("SendEvent", mapOf({{"sequenceId", text("dialog")}})), "Fail: Sequence dialog not running");
}

TEST_F(Run, SteeredByControlSequenceAndEndedByCancelSequence) {
    loadDocument("waiting", "OTX", testDocument("waiting.otx"));
    const long long id = startRun(mapOf({{"sequenceId", text("waiting")}, {"stopOnEntry", COtxBool(true)}}));
    ASSERT_TRUE(waitForEvent(id, "state", text("paused")));
    EXPECT_EQ(answer("ControlSequence", mapOf({{"sequenceId", text("waiting")}, {"action", text("run")}})),
              R"({"state":"running"})");
    EXPECT_EQ(answer("ControlSequence", mapOf({{"sequenceId", text("waiting")}, {"action", text("jump")}}))
                  .rfind("Fail: ", 0),
              0u);

    // The name is taken while the run goes on; so is the last free worker.
    EXPECT_EQ(run(mapOf({{"sequenceId", text("waiting")}})), "Fail: Sequence waiting is already running");
    const long long second = startRun(mapOf({{"sequenceId", text("waiting")}, {"sequenceName", text("w2")}}));
    const long long third = startRun(mapOf({{"sequenceId", text("waiting")}, {"sequenceName", text("w3")}}));
    ASSERT_TRUE(waitFor([&] { return !progressOf(second).empty() && !progressOf(third).empty(); }));
    EXPECT_EQ(run(mapOf({{"sequenceId", text("waiting")}, {"sequenceName", text("w4")}})),
              "Fail: Too many sequences running");

    for (const char* name : {"w2", "w3", "waiting"})
        EXPECT_EQ(answer("CancelSequence", mapOf({{"sequenceId", text(name)}})), R"({"state":"cancelled"})") << name;
    for (const long long run : {second, third, id}) {
        const std::string ended = outcome(run);
        EXPECT_EQ(ended.rfind("Fail: OTX runtime exception: Cancelled", 0), 0u) << ended;
    }
    // The name is free again at once.
    EXPECT_EQ(answer("CancelSequence", mapOf({{"sequenceId", text("waiting")}})), "Fail: Sequence waiting not running");
}

// A cancel of a run that was accepted but still reads its (large) document is kept for the run,
// which ends cancelled instead of waiting on its entry.
TEST_F(Run, CancelOfARunStillLoadingIsNeverLost) {
    std::string document = testDocument("waiting.otx");
    const std::size_t body = document.find('\n') + 1;  // behind the XML declaration
    document.insert(body, "<!-- " + std::string(2 << 20, 'x') + " -->\n");
    loadDocument("slow", "OTX", document);
    const auto answered = [&](long long id) {
        const std::vector<COtxValue> responses = runtime_->responsesOf(id);
        return std::any_of(responses.begin(), responses.end(), [this](const COtxValue& response) {
            return typeOf(response) == "Success" || typeOf(response) == "Fail";
        });
    };
    std::vector<long long> runs;
    for (int round = 0; round < 50 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Two runs of the name, each on a worker of its own: the one that takes the name first is
        // accepted and loads, the other is refused at once, which shows the name is taken.
        const COtxValue parameters = mapOf({{"sequenceId", text("slow")}, {"stopOnEntry", COtxBool(true)}});
        const long long first = startRun(parameters);
        const long long second = startRun(parameters);
        runs.push_back(first);
        runs.push_back(second);
        ASSERT_TRUE(waitFor([&] { return answered(first) || answered(second); }, std::chrono::seconds(60)));
        const bool firstRefused = answered(first);
        ASSERT_EQ(outcome(firstRefused ? first : second), "Fail: Sequence slow is already running");
        EXPECT_EQ(answer("CancelSequence", mapOf({{"sequenceId", text("slow")}})), R"({"state":"cancelled"})");
        const std::string ended = outcome(firstRefused ? second : first);
        EXPECT_EQ(ended.rfind("Fail: OTX runtime exception: Cancelled", 0), 0u) << ended;
    }
    // Each run got one final answer.
    for (const long long id : runs) {
        int finals = 0;
        for (const COtxValue& response : runtime_->responsesOf(id))
            if (typeOf(response) == "Success" || typeOf(response) == "Fail") ++finals;
        EXPECT_EQ(finals, 1) << "run " << id;
    }
}

// A cancel written right behind its run, in one write, is served by another worker that may come
// to the table before the run has taken its name; it is kept for the run all the same. A run
// written first holds the reading worker, so that the other two requests are spread over two more.
TEST_F(Run, CancelWrittenWithItsRunIsNeverLost) {
    loadDocument("waiting", "OTX", testDocument("waiting.otx"));
    const auto frameOf = [](const char* name, long long id, const COtxValue& parameters, std::uint32_t number) {
        vormextension::MessageFrame frame(vormextension::MessageFrame::Request{}, name, COtxInt(id, 10), parameters);
        return std::string(frame.finish(number));
    };
    const COtxValue busyRun = mapOf({{"sequenceId", text("waiting")}, {"sequenceName", text("busy")}});
    const COtxValue pausedRun = mapOf({{"sequenceId", text("waiting")}, {"stopOnEntry", COtxBool(true)}});
    const COtxValue cancelPaused = mapOf({{"sequenceId", text("waiting")}});
    std::vector<long long> runs;
    for (int round = 0; round < 50 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long long busy = nextId_++;
        const long long id = nextId_++;
        const long long cancel = nextId_++;
        runs.insert(runs.end(), {busy, id});
        const std::uint32_t envelope = 1'000'000 + static_cast<std::uint32_t>(3 * round);
        runtime_->sendRaw(frameOf("RunSequence", busy, busyRun, envelope) +
                          frameOf("RunSequence", id, pausedRun, envelope + 1) +
                          frameOf("CancelSequence", cancel, cancelPaused, envelope + 2));
        const std::string cancelled = outcome(cancel);
        EXPECT_EQ(cancelled, R"(Success: {"state":"cancelled"})");
        if (cancelled != R"(Success: {"state":"cancelled"})") {
            // Lost: the run waits on its entry; end it so that the test does not wait for it.
            waitForEvent(id, "state", text("paused"));
            answer("CancelSequence", cancelPaused);
        }
        const std::string ended = outcome(id);
        EXPECT_EQ(ended.rfind("Fail: OTX runtime exception: Cancelled", 0), 0u) << ended;

        ASSERT_TRUE(waitFor([&] { return !progressOf(busy).empty(); }));
        EXPECT_EQ(answer("CancelSequence", mapOf({{"sequenceId", text("busy")}})), R"({"state":"cancelled"})");
        EXPECT_EQ(outcome(busy).rfind("Fail: OTX runtime exception: Cancelled", 0), 0u);
    }
    // Each run got one final answer.
    for (const long long id : runs) {
        int finals = 0;
        for (const COtxValue& response : runtime_->responsesOf(id))
            if (typeOf(response) == "Success" || typeOf(response) == "Fail") ++finals;
        EXPECT_EQ(finals, 1) << "run " << id;
    }
}

// A run refused before it takes its name (by the dispatcher, or on its parameters) leaves no trace:
// a cancel of the name finds nothing running, and the next run of the name runs to its end.
TEST_F(Run, ARefusedRunLeavesNoTraceOfItsName) {
    loadContainer("progress", {{"OTX", "progress.otx", testDocument("progress.otx")},
                               {"CONTEXT", "context.json", R"({"vehicleName":"Estate 2.0"})"}});
    const COtxValue proper = mapOf({{"sequenceId", text("progress")}});
    const COtxValue named = mapOf({{"sequenceId", text("progress")}, {"sequenceName", text("progress")}});
    const COtxValue noId = mapOf({{"request", text("RunSequence")}, {"parameters", proper}});
    const COtxValue noIdNamed = mapOf({{"request", text("RunSequence")}, {"parameters", named}});
    const COtxValue badOdxId = mapOf({{"sequenceId", text("progress")}, {"odxId", COtxInt(5, 10)}});
    const COtxValue badStop = mapOf({{"sequenceId", text("progress")}, {"stopOnEntry", text("yes")}});
    const COtxValue badParameters = mapOf({{"sequenceId", COtxInt(5, 10)}, {"sequenceName", text("progress")}});
    const struct {
        const char* what;
        COtxValue request;     // sent as it is, without "id"
        COtxValue parameters;  // else a "RunSequence" with these
    } refusals[] = {
        {"no id", noId, {}},
        {"no id, named", noIdNamed, {}},
        {"odxId not a text", {}, badOdxId},
        {"stopOnEntry not a Boolean", {}, badStop},
        {"sequenceId not a text", {}, badParameters},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& refusal : refusals) {
            SCOPED_TRACE(refusal.what);
            if (refusal.request.Type() != OTX::EmptyType) {
                const std::size_t before = runtime_->responses().size();
                runtime_->send(refusal.request);
                const long at = runtime_->waitFor(
                    [&](const COtxValue& m) { return member(m, "response") == "RunSequence" && member(m, "type") == "Fail"; },
                    before);
                ASSERT_GE(at, 0);
                EXPECT_EQ(member(runtime_->responses()[static_cast<std::size_t>(at)], "value"),
                          "Missing parameter \"id\"");
            } else {
                EXPECT_EQ(run(refusal.parameters).rfind("Fail: ", 0), 0u);
            }
            EXPECT_EQ(answer("CancelSequence", mapOf({{"sequenceId", text("progress")}})),
                      "Fail: Sequence progress not running");
            EXPECT_EQ(run(proper), R"(Success: {"steps":3,"vehicle":"Estate 2.0"})");
        }
    }
}

TEST_F(Run, FailuresAnswerWithAClearText) {
    loadDocument("broken", "OTX", testDocument("broken.otx"));
    loadDocument("unknown", "OTX", testDocument("unknown.otx"));
    loadContainer("noOtx", {{"ODX", "engine.odx", demoDocument("engine.odx")}});
    // A container whose other entry the store cannot take (a name too long to spell): the run
    // says so, and does not run the OTX document of the container's name instead.
    const std::string longName = std::string(100, '+') + ".bin";
    loadDocument("twin", "OTX", testDocument("progress.otx"));
    loadContainer("twin", {{"OTX", "progress.otx", testDocument("progress.otx")}, {"FLASH", longName, "flash"}});
    const struct {
        const char* sequenceId;
        std::string expected;  // the start of the "Fail" text
    } cases[] = {
        {"broken", "Fail: "},
        {"unknown", "Fail: "},
        {"noOtx", "Fail: DDP container noOtx has no OTX entry"},
        {"twin", "Fail: Name too long for the file store: ++++"},
        {"nowhere", "Fail: "},
    };
    for (const auto& c : cases) {
        const std::string failed = run(mapOf({{"sequenceId", text(c.sequenceId)}}));
        EXPECT_EQ(failed.rfind(c.expected, 0), 0u) << c.sequenceId << ": " << failed;
        EXPECT_GT(failed.size(), 6u) << c.sequenceId;
    }
    EXPECT_NE(run(mapOf({{"sequenceId", text("unknown")}})).find("teleport"), std::string::npos);
    // Why no container was read is in the application log, above the trace level.
    const std::string appLog = readFile(temp_ / "Harlund" / "VORM" / "app.log");
    EXPECT_NE(appLog.find("DDP container nowhere not used: "), std::string::npos) << appLog;
    EXPECT_EQ(run(mapOf({{"sequenceName", text("x")}})).rfind("Fail: ", 0), 0u);  // no "sequenceId"
}

TEST_F(Run, EndOfInputCancelsTheRunAndTheProgramEnds) {
    loadDocument("waiting", "OTX", testDocument("waiting.otx"));
    const long long id = startRun(mapOf({{"sequenceId", text("waiting")}}));
    ASSERT_TRUE(waitFor([&] { return !progressOf(id).empty(); }));
    runtime_->closeInput();
    EXPECT_EQ(runtime_->waitForExit(), 0) << runtime_->errorText();
    const std::string ended = outcome(id);
    EXPECT_EQ(ended.rfind("Fail: OTX runtime exception: Cancelled", 0), 0u) << ended;
}

TEST_F(Run, RequestToolSendsASeriesThatAFailEnds) {
    const std::string command = std::string("'") + VORM_SEND_REQUEST_PROGRAM + "' '" + VORM_RUNTIME_PROGRAM +
                                "' -- '{\"request\":\"GetPersistence\",\"id\":1}' '{\"request\":\"Nope\",\"id\":2}'"
                                " '{\"request\":\"GetVersions\",\"id\":3}'";
    const auto [status, output] = runShell(command);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(R"("id":1,"response":"GetPersistence","type":"Success")"), std::string::npos) << output;
    EXPECT_NE(output.find(R"("id":2,"response":"Nope","type":"Fail")"), std::string::npos) << output;
    EXPECT_EQ(output.find("GetVersions"), std::string::npos) << output;
}

TEST_F(Run, VersionsOfTheOtxLibraries) {
    const COtxValue versions = valueOf(call("GetVersions"));
    std::vector<std::string> names;
    for (const COtxValue& record : versions.List()) names.push_back(member(record, "name"));
    for (const char* name : {"SelvaOTX", "Dessel", "Flindor"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

}  // namespace
}  // namespace vormtest
