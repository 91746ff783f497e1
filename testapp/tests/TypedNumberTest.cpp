// Typed numbers and byte lists of the dialogs: C notation, the whole token, the type's width.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "lib/tests/LogCapture.h"
#include "outside/pdu/pdu_api.h"
#include "testapp/Guarded.h"
#include "testapp/PduBytes.h"
#include "testapp/Prompter.h"
#include "testapp/TypedNumber.h"
#include "testapp/tests/ScriptedPrompter.h"
#include "testsupport/QtTest.h"

namespace {

using kestrin::readTypedNumber;

// One reading: the text, the width in bits and the result expected of readTypedNumber, where
// nullopt stands for a refusal. The value is the bit pattern within the width, so -1 is 0xFF at 8
// bits and 0xFFFFFFFF at 32.
struct NumberCase {
    const char* text;
    int bits;
    std::optional<uint32_t> value;
};

// The prefix picks the base: 020 is octal, 2 * 8 = 16, and 08 is refused because 8 is no octal
// digit. Each width takes the signed and the unsigned range together, at 8 bits -128 to 255. A
// negative number becomes its two's complement: -128 gives 256 - 128 = 0x80, and -0x10 at 16 bits
// gives 65536 - 16 = 0xFFF0. Blanks around a number are refused here, whereas parsePduBytes takes
// them as separators.
const NumberCase NumberCases[] = {
    {"0x10", 16, 16},
    {"020", 16, 16},
    {"16", 16, 16},
    {"0", 8, 0},
    {"+7", 8, 7},
    {"0X1f", 32, 31},
    {"037", 32, 31},
    {"-1", 8, 0xFF},
    {"-128", 8, 0x80},
    {"-129", 8, std::nullopt},
    {"255", 8, 255},
    {"256", 8, std::nullopt},
    {"300", 8, std::nullopt},
    {"0x100", 8, std::nullopt},
    {"-1", 32, 0xFFFFFFFF},
    {"4294967295", 32, 0xFFFFFFFF},
    {"4294967296", 32, std::nullopt},
    {"-2147483648", 32, 0x80000000},
    {"-2147483649", 32, std::nullopt},
    {"99999999999999999999999", 32, std::nullopt},
    {"abc", 16, std::nullopt},
    {"12ab", 16, std::nullopt},
    {"", 8, std::nullopt},
    {" 5", 8, std::nullopt},
    {"5 ", 8, std::nullopt},
    {"0x", 8, std::nullopt},
    {"-", 8, std::nullopt},
    {"08", 8, std::nullopt},
    {"--1", 8, std::nullopt},
    {"-0x10", 16, 0xFFF0},
    {"65535", 16, 0xFFFF},
    {"-32768", 16, 0x8000},
};

TEST(TypedNumber, CNotationWholeTokenWithinTheWidth) {
    for (const NumberCase& c : NumberCases) {
        const auto value = readTypedNumber(c.text, c.bits);
        // EXPECT lets the loop go on after a mismatch, so the message has to name the row.
        EXPECT_EQ(value, c.value) << "'" << c.text << "' at " << c.bits << " bits";
    }
}

struct ByteListCase {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;  // what is in the vector afterwards
    const char* bad;             // the part refused, in the box's text
};

// Reading stops at the first part refused: 0x22 0x100 0x01 leaves 0x22 in the vector and never
// adds 0x01. An empty or all-blank text is an empty list, not a failure.
const ByteListCase ByteListCases[] = {
    {"", true, {}, nullptr},
    {"   ", true, {}, nullptr},
    {"0x10 020 16", true, {16, 16, 16}, nullptr},
    {"-1  0x7f", true, {0xFF, 0x7F}, nullptr},
    {"0x22 0x100 0x01", false, {0x22}, "0x100"},
    {"256", false, {}, "256"},
    {"1 12ab", false, {1}, "12ab"},
    {"abc", false, {}, "abc"},
};

TEST(ParsePduBytes, ByteListsAndTheBoxForAPartThatIsNoByte) {
    for (const ByteListCase& c : ByteListCases) {
        SCOPED_TRACE(c.text);
        // A prompter for each row, so that asked holds the boxes of this row alone.
        vormtest::ScriptedPrompter prompter;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(parsePduBytes(c.text, bytes), c.ok);
        EXPECT_EQ(bytes, c.bytes);
        if (c.bad) {
            // ASSERT rather than EXPECT: asked[0] must not be read when no box was asked for.
            ASSERT_EQ(prompter.asked.size(), 1u);
            EXPECT_EQ(prompter.asked[0].title, "Error parsing PDU");
            EXPECT_EQ(prompter.asked[0].text, QString("Could not parse token: %1").arg(c.bad));
        } else {
            EXPECT_TRUE(prompter.asked.empty());
        }
    }
}

TEST(BoxPrompter, ShowsARealBoxWithItsTextsAndReturnsThePressedButton) {
    QString seenTitle, seenText, seenInformative;
    // Set up before show is called, because show returns the pressed button and the press comes
    // from this callback.
    vormtest::whenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenInformative = box->informativeText();
        box->setObjectName("ComParamModelBox");
        vormtest::shot(box);
        box->button(QMessageBox::Yes)->click();
    });
    kestrin::Box box;
    box.title = "ComParamModel";
    box.text = "ComParamModel";
    box.informativeText = "Unable to get ComParam CP_P2Max from the library!";
    box.buttons = QMessageBox::Yes;
    EXPECT_EQ(kestrin::Prompter::current().show(box), QMessageBox::Yes);
    EXPECT_EQ(seenTitle, "ComParamModel");
    EXPECT_EQ(seenInformative, "Unable to get ComParam CP_P2Max from the library!");
}

}  // namespace

namespace {

TEST(Guarded, NothingThrownEscapesAndEachFailureShowsOneWarning) {
    struct Case {
        const char* what;
        std::function<void()> step;
        // What guarded returns: true for the step that ends, false for those that throw.
        bool ran;
        const char* text;
    };
    // The type thrown decides the text after the step's name: a T_PDU_ERROR gives the name of its
    // code, the runtime_error its what(), and the int "unknown failure".
    const Case cases[] = {
        {"a step that ends", [] {}, true, nullptr},
        {"EditURIDs", [] { throw static_cast<T_PDU_ERROR>(PDU_ERR_INVALID_PARAMETERS); }, false,
         "EditURIDs failed: PDU_ERR_INVALID_PARAMETERS"},
        {"NewCoP", [] { throw std::runtime_error("no memory"); }, false, "NewCoP failed: no memory"},
        {"ComParamsDialog", [] { throw 7; }, false, "ComParamsDialog failed: unknown failure"},
    };
    vormtest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vormtest::ScriptedPrompter prompter;
        EXPECT_EQ(kestrin::guarded(nullptr, c.what, c.step), c.ran);
        if (c.text) {
            ASSERT_EQ(prompter.asked.size(), 1u);
            EXPECT_EQ(prompter.asked[0].title, c.what);
            EXPECT_EQ(prompter.asked[0].text, c.text);
        } else {
            EXPECT_TRUE(prompter.asked.empty());
        }
    }
}

}  // namespace
