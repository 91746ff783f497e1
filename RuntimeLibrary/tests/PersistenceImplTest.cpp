// The in-memory store of persistent values and its "PersistenceValueChanged" events.
#include "RuntimeLibrary/PersistenceImpl.h"

#include <gtest/gtest.h>

#include "RuntimeLibrary/tests/RecordingCommands.h"

namespace {

// Each test gets a fresh fixture, so its count of responses starts at zero. The recorder must be
// declared before the store, because members are initialised in that order and the store is built
// from it.
class PersistenceImplTest : public ::testing::Test {
protected:
    std::shared_ptr<vormtest::RecordingCommands> commands_ = std::make_shared<vormtest::RecordingCommands>();
    vorm::PersistenceImpl store_{commands_};
};

// A value of every type the store keeps; the sequencer's own types are stood in for by the
// library's codes.
std::vector<COtxValue> persistableValues() {
    // The order matters to the first test: the boolean comes first and so is saved as "v0", the
    // name that is saved again at the end.
    return {COtxBool(true),
            COtxInt(-42),
            COtxString("text"),
            COtxList({COtxInt(1), COtxString("two")}),
            COtxMap({{COtxString("k"), COtxFloat(1.5)}}),
            COtxFloat(2.25),
            COtxByteField({0x00, 0xFF, 0x10})};
}

// Saves each value, changes the caller's copy, loads it, changes the loaded copy and loads again.
// Lists and maps are the types altered in place, so they would reveal content shared between the
// store and its callers.
TEST_F(PersistenceImplTest, SaveStoresACopyAndReportsIt) {
    int n = 0;
    for (const COtxValue& value : persistableValues()) {
        const std::string name = "v" + std::to_string(n++);
        SCOPED_TRACE(name);
        COtxValue caller = value;
        store_.Save(name, caller);
        if (caller.Type() == OTX::ListType) caller.List().push_back(COtxInt(3));  // changed afterwards
        if (caller.Type() == OTX::MapType) caller.Map()[COtxString("x")] = COtxInt(0);
        COtxValue loaded;
        ASSERT_TRUE(store_.Load(name, loaded));
        EXPECT_EQ(loaded, value);
        if (loaded.Type() == OTX::ListType) loaded.List().clear();  // the caller's copy, not the store's
        COtxValue again;
        store_.Load(name, again);
        EXPECT_EQ(again, value);

        const auto responses = commands_->responses();
        // n was already raised for this value, so it equals the number of saves so far: one
        // response for each save.
        ASSERT_EQ(responses.size(), static_cast<size_t>(n));
        EXPECT_EQ(responses.back().type, 3);
        EXPECT_EQ(responses.back().name, "PersistenceValueChanged");
        EXPECT_EQ(responses.back().id, COtxInt(0));
        EXPECT_EQ(responses.back().value, COtxMap({{COtxString(name), value}}));
    }
    // Saving an equal value is reported again.
    store_.Save("v0", COtxBool(true));
    // The loop left one response per value, and the repeated save of "v0" adds one more although
    // nothing changed.
    EXPECT_EQ(commands_->responses().size(), persistableValues().size() + 1);
}

TEST_F(PersistenceImplTest, RefusedTypesAreNeitherStoredNorReported) {
    for (const COtxValue& value : {COtxValue(), COtxValue(COtxException(5, "x"))}) {
        try {
            store_.Save("bad", value);
            // A non-fatal failure, so the second refused type is still tried when the first is
            // wrongly accepted.
            ADD_FAILURE() << "accepted type " << value.Type();
        } catch (const COtxException& e) {
            EXPECT_EQ(e.Code(), 29);
            EXPECT_STREQ(e.what(), "Unsupported type for persistence");
        }
    }
    // Filled beforehand, to show that a failed Load leaves its output argument as it was.
    COtxValue out = COtxString("untouched");
    EXPECT_FALSE(store_.Load("bad", out));
    EXPECT_EQ(out, COtxString("untouched"));
    EXPECT_TRUE(commands_->responses().empty());
}

TEST_F(PersistenceImplTest, ReplaceAllGetAllAndClear) {
    store_.Save("old", COtxInt(1));
    // Any type goes in through ReplaceAll, also one that Save refuses.
    const COtxValue values = COtxMap({{COtxString("a"), COtxByteField({1, 2})}, {COtxString("e"), COtxValue()}});
    // Replaces the whole content instead of merging: "old", saved just before, can't be loaded
    // afterwards.
    store_.ReplaceAll(values);
    COtxValue all;
    store_.GetAll(all);
    EXPECT_EQ(all, values);
    EXPECT_EQ(all.ToJSON().String(), R"({"a":{"ByteField":"0102"},"e":null})");  // OTX form
    COtxValue out;
    EXPECT_FALSE(store_.Load("old", out));

    EXPECT_THROW(store_.ReplaceAll(COtxList({COtxInt(1)})), COtxException);  // not a map: nothing changes
    store_.GetAll(all);
    EXPECT_EQ(all, values);

    // Passing back what GetAll gave must not lose entries, for example by clearing the store
    // before the new values are taken.
    store_.ReplaceAll(all);  // its own content
    store_.GetAll(all);
    EXPECT_EQ(all, values);

    // An emptied store answers with an empty map, not with an empty value.
    store_.Clear();
    store_.GetAll(all);
    EXPECT_EQ(all, COtxMap());
}

// Save stores first and reports second, so an exception from the report doesn't mean that the
// value was refused.
TEST_F(PersistenceImplTest, SaveWithoutHostStoresThenFails) {
    auto commands = std::make_shared<vormtest::RecordingCommands>();
    vorm::PersistenceImpl store(commands);
    // Drops the test's reference to the recorder. Save then finds no host, so the store must not
    // keep the interface alive itself.
    commands.reset();
    // The inner handler checks the text and throws on, so that the outer check still sees the
    // exception's type.
    EXPECT_THROW(
        {
            try {
                store.Save("n", COtxInt(7));
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "No host interface");
                throw;
            }
        },
        std::runtime_error);
    COtxValue out;
    EXPECT_TRUE(store.Load("n", out));
    EXPECT_EQ(out, COtxInt(7));
}

}  // namespace
