// No circle of files: the units of the tree (X.h with X.cpp) that depend on each other through
// their includes are only the circles kept on purpose below, each with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testsupport/tests/Circles.h"
#include "testsupport/tests/SourceTree.h"

namespace {

using vormtest::circlesOf;
using vormtest::Include;
using Circle = std::vector<std::string>;

// Both scans of the tree start here, so the unit names in Kept are relative to this folder.
const std::filesystem::path Top = VORM_SOURCE_DIR;

struct KeptCircle {
    // Without extensions and in sorted order, as circlesOf returns them: circles are compared as
    // whole vectors, so the same units in another order would not match.
    Circle units;
    // For the reader of the table; the tests do not print it.
    const char* why;
};

// A factory in an interface's source that makes the implementations of that interface, a class
// split over its public header and its private parts, or two halves of one mechanism that are
// friends: each reads best as it is.
const KeptCircle Kept[] = {
    {{"lib/CComParamData", "lib/CComParamRef", "lib/CData", "lib/CURDataItem", "lib/CURTable", "lib/ModelClasses",
      "lib/Serialisable"},
     "the class registry of the serialised model creates every model class by its id"},
    {{"pduapi/LocalServerBackend", "pduapi/SimuBackend"}, "factory of the local-server back ends"},
    {{"outside/Quorra/ManagementCore", "outside/Quorra/ModuleInterface"},
     "the management core hands out module interfaces that keep it alive"},
    {{"outside/SelvaOTX/OtxText", "outside/SelvaOTX/OtxType"},
     "a type's literal forms and the text forms of each type are one table"},
    {{"outside/Valdex/COtxValue", "outside/Valdex/OtxJson", "outside/Valdex/OtxParameters",
      "outside/Valdex/ValueNode"},
     "the value's header brings the library's whole interface; its node is the value's private part"},
    {{"platform/cef/CefV8", "platform/cef/CefV8ValueImpl"}, "factory of script values"},
    {{"platform/registry/Document", "platform/registry/Registry"},
     "the registry reads its file through the parsed document of its own types"},
    {{"platform/usb/LinuxUsbBackend", "platform/usb/SimUsbBackend", "platform/usb/Usb"},
     "factory of the real and the simulated USB back ends"},
    {{"platform/usbstorage/LinuxUsbStorage", "platform/usbstorage/SimUsbStorage", "platform/usbstorage/UsbStorage"},
     "factory of the real and the simulated volume back ends"},
    {{"util/Timer", "util/TimerSet"}, "a timer and the set that serves it are friends, one mechanism"},
};

// Joins the units for a failure message: {"a/A", "a/B"} gives "a/A <-> a/B". The separator is left
// out as long as the text is empty, that is, before the first unit.
std::string shown(const Circle& circle) {
    std::string text;
    for (const std::string& unit : circle) text += (text.empty() ? "" : " <-> ") + unit;
    return text;
}

// Runs circlesOf on invented paths; nothing is read from disk, so the files need not exist.
TEST(Circles, FindsUnitsThatDependOnEachOther) {
    // C and F have a header alone, which still makes a unit of its own.
    const std::vector<std::string> files = {"a/A.h", "a/A.cpp", "a/B.h", "a/B.cpp", "a/C.h",
                                            "a/D.h", "a/D.cpp", "b/E.h", "b/E.cpp", "b/F.h"};
    // The 1 in each include is a filler for the line number, which circlesOf does not read.
    // Expected circles are written in sorted order. In the ring case a/C depends on b/E but
    // nothing leads back to it, so it stays out of the circle {"b/E", "b/F"}.
    const struct {
        const char* what;
        std::vector<Include> includes;
        std::vector<Circle> circles;
    } cases[] = {
        {"a header and its source are one unit", {{"a/A.cpp", 1, "a/A.h"}, {"a/A.h", 1, "a/B.h"}}, {}},
        {"a chain is no circle", {{"a/A.cpp", 1, "a/B.h"}, {"a/B.cpp", 1, "a/C.h"}, {"a/D.h", 1, "a/A.h"}}, {}},
        {"a pair through a source", {{"a/A.cpp", 1, "a/B.h"}, {"a/B.h", 1, "a/A.h"}}, {{"a/A", "a/B"}}},
        {"a ring of three, and a separate pair across folders",
         {{"a/A.cpp", 1, "a/B.h"},
          {"a/B.cpp", 1, "a/D.h"},
          {"a/D.cpp", 1, "a/A.h"},
          {"b/E.cpp", 1, "b/F.h"},
          {"b/F.h", 1, "b/E.h"},
          {"a/C.h", 1, "b/E.h"}},
         {{"a/A", "a/B", "a/D"}, {"b/E", "b/F"}}},
        {"includes of files outside the tree are no edges",
         {{"a/A.cpp", 1, "gen/X.h"}, {"a/A.cpp", 1, "a/B.h"}, {"a/B.cpp", 1, "a/Missing.h"}},
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(circlesOf(c.includes, files), c.circles) << c.what;
}

// Checks both directions: a circle missing from Kept fails, and so does an entry of Kept that the
// tree no longer has. A kept circle that gains or loses a unit, yet remains a circle, therefore
// fails twice, once under its new form and once under its old one.
TEST(Circles, TheTreeHasOnlyTheKeptCircles) {
    const std::vector<Circle> found = circlesOf(vormtest::includesOfTree(Top), vormtest::sourcesOfTree(Top));
    // Sets of whole circles, so a part of a kept circle does not count as kept.
    std::set<Circle> kept;
    for (const KeptCircle& k : Kept) kept.insert(k.units);
    for (const Circle& circle : found) EXPECT_TRUE(kept.count(circle)) << "a circle of files: " << shown(circle);
    const std::set<Circle> present(found.begin(), found.end());
    for (const KeptCircle& k : Kept)
        EXPECT_TRUE(present.count(k.units)) << "no longer a circle, drop it from the kept ones: " << shown(k.units);
}

}  // namespace
