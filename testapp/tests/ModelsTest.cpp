// The result, event and ComPrimitive models of a link tab: their texts, order, filter and
// contract with Qt's views (QAbstractItemModelTester while rows arrive).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QImage>
#include <QRegularExpression>
#include <QStringList>
#include <QTreeView>

#include <filesystem>
#include <memory>
#include <string>

#include "testapp/CLLDataFilterModel.h"
#include "testapp/CLLDataModel.h"
#include "testapp/CLLEventsModel.h"
#include "testapp/ComPrimitiveModel.h"
#include "testapp/HexText.h"
#include "testapp/ResultText.h"
#include "testapp/tests/ResultBuilder.h"
#include "testsupport/QtTest.h"
#include "testsupport/TestEnv.h"

namespace {

using vormtest::BuiltResult;
using vormtest::ResultSpec;

// An invalid QVariant becomes an empty string here, so comparing with "" passes for a missing
// value as well as for an empty text. Where the difference matters, the tests below ask isValid()
// or isNull() instead.
QString text(const QAbstractItemModel& model, const QModelIndex& index) {
    return model.data(index, Qt::DisplayRole).toString();
}

// Column 1 of detail row `row` under result 0.
QString detail(const CLLDataModel& model, int row) { return text(model, model.index(row, 1, model.index(0, 0))); }

// The built item dies when this function returns, so each test that reads the row afterwards
// relies on the model holding its own copy. That also goes for rows added inside a batch, which
// appear later still.
void add(CLLDataModel& model, const ResultSpec& spec) {
    BuiltResult built(spec);
    model.addResult(built.item(), built.result());
}

// The argument's type decides the width, hence the casts. Digits are not padded, so byte 0x05
// reads "0x5".
TEST(HexText, NumbersAtTheirWidthAndByteLists) {
    EXPECT_EQ(kestrin::hex(0), "0x0");
    EXPECT_EQ(kestrin::hex(0x1A), "0x1a");
    EXPECT_EQ(kestrin::hex(static_cast<uint8_t>(-1)), "0xff");
    // As 32 bits unsigned, -0x7fffffff is 2^32 - 0x7fffffff = 0x80000001; the top bit must not
    // come out as a minus sign or as extra leading f digits.
    EXPECT_EQ(kestrin::hex(static_cast<uint32_t>(-0x7fffffff)), "0x80000001");
    EXPECT_EQ(kestrin::hex(0xFFFFFFFFFFFFFFFFull), "0xffffffffffffffff");
    const uint8_t bytes[] = {0x05, 0x7F, 0x00};
    EXPECT_EQ(kestrin::byteList(bytes, 3), "0x5 0x7f 0x0");
    // A null pointer is valid input as long as the count is 0.
    EXPECT_EQ(kestrin::byteList(nullptr, 0), "");
}

// One row of the table below. The cases are filled by position, so a new field belongs at the end
// or every row has to change.
struct TextCase {
    const char* what;
    ResultSpec spec;
    int detailRow;     // -1: the result row itself (column 0 and column 1)
    const char* col0;  // result row: column 0; detail row: unused
    const char* col1;
};

// The spec values go by position: handle, time, data bytes, Rx flag bytes, time-stamp flag bytes,
// URID, acceptance id, the two time stamps, then the optional header and footer. Rx names run from
// byte 0 onwards, joined by " | ". In the case with 0x01 and 0xDF, byte 2 gives CAN_29BIT_ID and
// byte 3 gives seven names, one for each set bit; the missing bit 0x20 has no name, as the case
// before it shows.
const TextCase TextCases[] = {
    {"title and data", {0x1A, 123456, {0x05, 0x7F, 0x00}}, -1, "0x1a @ 123456", "0x5 0x7f 0x0"},
    {"no data bytes", {1, 7, {}}, -1, "0x1 @ 7", ""},
    {"detail 0 without data", {1, 7, {}}, 0, nullptr, ""},
    {"detail 0 with data", {1, 7, {0x10, 0x20}}, 0, nullptr, "0x10 0x20"},
    {"no Rx flag bytes", {1, 0, {}, {}}, 1, nullptr, "No flags set"},
    {"only 2 Rx flag bytes tested", {1, 0, {}, {0x00, 0x00}}, 1, nullptr, "No flags set"},
    {"byte 0 and 1 bits",
     {1, 0, {}, {0x80, 0x07}},
     1,
     nullptr,
     "REMOTE_FRAME | SPD_CHG_EVENT | ECU_TIMING_CHANGE | SW_CAN_HV_RX"},
    {"byte 3 0x81", {1, 0, {}, {0, 0, 0, 0x81}}, 1, nullptr, "ISO15765_ADDR_TYPE | TX_MSG_TYPE"},
    {"byte 3 0x20 alone", {1, 0, {}, {0, 0, 0, 0x20}}, 1, nullptr, "No flags set"},
    {"byte 2 and all of byte 3",
     {1, 0, {}, {0, 0, 0x01, 0xDF}},
     1,
     nullptr,
     "CAN_29BIT_ID | ISO15765_ADDR_TYPE | CAN_SEGMENTATION | ISO15765_PADDING_ERROR | TX_INDICATION | "
     "RX_BREAK | START_OF_MESSAGE | TX_MSG_TYPE"},
    {"bits past the present bytes", {1, 0, {}, {0x00, 0x00, 0x01}}, 1, nullptr, "CAN_29BIT_ID"},
    {"URID", {1, 0, {}, {}, {}, 0xFFFFFFFE}, 2, nullptr, "4294967294"},
    {"acceptance id", {1, 0, {}, {}, {}, 0, 77}, 3, nullptr, "77"},
    {"time-stamp flags 0xC0",
     {1, 0, {}, {}, {0xC0}},
     4,
     nullptr,
     "TxMsgDoneTimestampIndicator | StartMsgTimestampIndicator"},
    {"time-stamp flag 0x40", {1, 0, {}, {}, {0x40}}, 4, nullptr, "StartMsgTimestampIndicator"},
    {"no time-stamp flag byte", {1, 0, {}, {}, {}}, 4, nullptr, "No flags set"},
    {"time-stamp flags clear", {1, 0, {}, {}, {0x3F}}, 4, nullptr, "No flags set"},
    {"TxMsgDoneTimestamp", {1, 0, {}, {}, {}, 0, 0, 4000000000u}, 5, nullptr, "4000000000"},
    {"StartMsgTimestamp", {1, 0, {}, {}, {}, 0, 0, 0, 12}, 6, nullptr, "12"},
    {"no extra information header", {1, 0}, 7, nullptr, "No data returned"},
    {"no extra information footer", {1, 0}, 8, nullptr, "No data returned"},
    {"header without footer: header", {1, 0, {}, {}, {}, 0, 0, 0, 0, {{{0xAA, 0x01}, {}}}}, 7, nullptr, "0xaa 0x1"},
    {"header without footer: footer",
     {1, 0, {}, {}, {}, 0, 0, 0, 0, {{{0xAA, 0x01}, {}}}},
     8,
     nullptr,
     "No data returned"},
    {"footer", {1, 0, {}, {}, {}, 0, 0, 0, 0, {{{}, {0x0F}}}}, 8, nullptr, "0xf"},
    {"empty extra information", {1, 0, {}, {}, {}, 0, 0, 0, 0, {{{}, {}}}}, 7, nullptr, "No data returned"},
};

TEST(CLLDataModel, ResultTexts) {
    for (const TextCase& c : TextCases) {
        SCOPED_TRACE(c.what);
        // A fresh model for each case keeps the result under test at row 0, where detail() looks
        // for it.
        CLLDataModel model;
        add(model, c.spec);
        // Result rows check both columns. Detail rows check column 1 only, because their col0 is
        // null and must not reach a comparison; their labels are covered by
        // TreeShapeLabelsAndHeaders.
        if (c.detailRow < 0) {
            EXPECT_EQ(text(model, model.index(0, 0)), c.col0);
            EXPECT_EQ(text(model, model.index(0, 1)), c.col1);
        } else {
            EXPECT_EQ(detail(model, c.detailRow), c.col1);
        }
    }
}

// n byte texts "0x10" ... "0xff" as a byte list shows them.
QString bytes(int n) {
    // The values run from 0x10 to 0xff and start again at i = 240, so each text is exactly four
    // characters wide. Sixteen of them with 15 blanks make 16 * 4 + 15 = 79 characters, one full
    // tool-tip line.
    QStringList list;
    for (int i = 0; i < n; ++i) list.append(QString("0x%1").arg(0x10 + i % 0xf0, 0, 16));
    return list.join(' ');
}

// Wrapping prefers blanks and splits a word only if it is longer than a line: 170 z's start on
// their own line and come out as 79 + 79 + 12. The flag names break before the last bar because
// the text up to CAN_29BIT_ID has 78 characters and " |" would make it 80. After 16 lines of text,
// a 17th holding just the ellipsis replaces the rest, even if only one byte is left.
TEST(ResultText, ToolTipsWrapToTheirWidthAndEndInAnEllipsisPastTheirLines) {
    const QString ellipsis(QChar(0x2026));
    const QString word79(79, 'x');
    struct Case {
        const char* what;
        QString value;
        QString expected;  // null: not checked
        int lines;
        bool cut;
    } cases[] = {
        {"empty", "", "", 1, false},
        {"short", "0x7e 0x0", "0x7e 0x0", 1, false},
        {"one full line", word79, word79, 1, false},
        {"one character more", word79 + "y", word79 + "\ny", 2, false},
        {"a word longer than two lines", "a " + QString(170, 'z'), "a\n" + QString(79, 'z') + '\n' + QString(79, 'z') + "\nzzzzzzzzzzzz", 4, false},
        {"flag names break at blanks", "REMOTE_FRAME | SPD_CHG_EVENT | ECU_TIMING_CHANGE | SW_CAN_HV_RX | CAN_29BIT_ID | TX_MSG_TYPE",
         "REMOTE_FRAME | SPD_CHG_EVENT | ECU_TIMING_CHANGE | SW_CAN_HV_RX | CAN_29BIT_ID\n| TX_MSG_TYPE", 2, false},
        {"16 lines of bytes", bytes(16 * 16), {}, 16, false},
        {"one byte more", bytes(16 * 16 + 1), {}, 17, true},
        {"2000 bytes", bytes(2000), {}, 17, true},
        {"1000 long words", QStringList(1000, QString(100, 'w')).join(' '), {}, 17, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString tip = kestrin::toolTipText(c.value);
        // QString tells null from empty: {} in the table gives a null string and skips this check,
        // while "" is not null, so the "empty" case is still compared.
        if (!c.expected.isNull()) {
            EXPECT_EQ(tip, c.expected);
        }
        const QStringList lines = tip.split('\n');
        // Splitting an empty text yields one empty entry, which is why the "empty" case expects 1
        // line. For cut texts the count includes the ellipsis line.
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.back() == ellipsis, c.cut);
        for (const QString& line : lines) EXPECT_LE(line.size(), kestrin::ToolTipColumns) << line.toStdString();
        // Lines of whole words are the value from its start, with line breaks for blanks.
        if (c.value.split(' ').filter(QRegularExpression(".{80}")).isEmpty()) {
            const QString shown = (c.cut ? lines.mid(0, lines.size() - 1) : lines).join(' ');
            // The added blank proves that the cut falls between words: with 257 bytes, the 256
            // shown must be followed by a blank and not by the rest of a split word.
            EXPECT_TRUE(c.cut ? c.value.startsWith(shown + ' ') : c.value == shown) << shown.toStdString();
        }
    }
    EXPECT_EQ(kestrin::toolTipText(bytes(16 * 16)).count('\n'), 15) << "16 bytes a line";
}

// The tree has two levels: results at the top and nine details under column 0 of each. Column 1 of
// a result and the details themselves have no children, and a row past the end yields an invalid
// index.
TEST(CLLDataModel, TreeShapeLabelsAndHeaders) {
    CLLDataModel model;
    add(model, {1, 1, {0x01}});
    const QModelIndex result = model.index(0, 0);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.rowCount(result), 9);
    EXPECT_EQ(model.rowCount(model.index(0, 1)), 0);
    EXPECT_EQ(model.rowCount(model.index(3, 0, result)), 0);
    EXPECT_FALSE(model.index(9, 0, result).isValid());
    EXPECT_FALSE(model.index(1, 0).isValid());
    // The parent of a detail in column 1 is still the result's column 0 index, the only one that
    // has children.
    EXPECT_EQ(model.parent(model.index(4, 1, result)), result);
    EXPECT_FALSE(model.parent(result).isValid());
    const char* labels[] = {"Data bytes",         "Rx flags",           "UniqueRespIdentifier", "AcceptanceId",
                            "TimestampFlags",     "TxMsgDoneTimestamp", "StartMsgTimestamp",    "pExtraInfo (header)",
                            "pExtraInfo (footer)"};
    for (int row = 0; row < 9; ++row) EXPECT_EQ(text(model, model.index(row, 0, result)), labels[row]);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "hCoP");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Data");
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.data(result, Qt::EditRole).isValid());
    EXPECT_EQ(model.flags(result), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The identifier is handed out as a number, not as text, so toString() shows it in decimal,
    // unlike the handle in the result row.
    EXPECT_EQ(model.index(2, 1, result).data().userType(), QMetaType::UInt);
}

TEST(CLLDataModel, ResultEntryOutlivesTheItemItWasCopiedFrom) {
    CLLDataModel model;
    {
        auto built = std::make_unique<BuiltResult>(
            ResultSpec{0x2, 9, {0xDE, 0xAD}, {0, 0, 0, 0x08}, {0x80}, 5, 6, 7, 8, {{{0x01}, {0x02}}}});
        // The source is destroyed at the end of this block, before anything is read. An entry that
        // kept pointers into the item would read freed memory in the checks that follow.
        model.addResult(built->item(), built->result());
    }
    EXPECT_EQ(text(model, model.index(0, 1)), "0xde 0xad");
    EXPECT_EQ(detail(model, 1), "TX_INDICATION");
    EXPECT_EQ(detail(model, 4), "TxMsgDoneTimestampIndicator");
    EXPECT_EQ(detail(model, 7), "0x1");
    EXPECT_EQ(detail(model, 8), "0x2");
}

// In Fatal mode a tester aborts the whole test program at the first breach of the model contract,
// so reaching the counts at the end is part of the result.
TEST(Models, PassTheModelTesterWhileRowsArrive) {
    CLLDataModel results;
    CLLDataFilterModel filtered;
    filtered.setSourceModel(&results);
    CLLEventsModel events;
    ComPrimitiveModel cops;
    QAbstractItemModelTester t1(&results, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t2(&filtered, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t3(&events, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t4(&cops, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (uint32_t i = 0; i < 12; ++i) {
        add(results, {i % 3 + 1, i, {static_cast<uint8_t>(i)}});
        // Handles cycle 1, 2, 3. The filter goes on with five rows present and keeps rows 1 and 4;
        // until it is cleared after row 8, row 7 arrives accepted and rows 5, 6 and 8 rejected, so
        // the proxy meets both kinds of insertion.
        if (i == 4) filtered.setCoPFilter(true, 2);
        if (i == 8) filtered.setCoPFilter(false, 0);
        events.addEvent({i, QString("event %1").arg(i)});
        cops.addCoP(std::make_unique<CoPEntry>(CoPEntry{i + 1, PDU_COPT_SENDRECV, PDU_COPST_IDLE}));
        // Handle 1 is the oldest entry and moves down by one with each insertion on top, so the
        // changed row is a different one in each round.
        cops.setStatus(1, PDU_COPST_EXECUTING);
    }
    EXPECT_EQ(results.rowCount(), 12);
    EXPECT_EQ(filtered.rowCount(), 12);
    EXPECT_EQ(events.rowCount(), 12);
    EXPECT_EQ(cops.rowCount(), 12);
}

TEST(CLLDataModel, ABatchAddsItsResultsAsOneInsertionPerModelInArrivalOrder) {
    CLLDataModel first, second;
    CLLDataFilterModel filtered;
    filtered.setSourceModel(&first);
    QAbstractItemModelTester tester(&filtered, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Added before the signal is connected, so it is not recorded; the batch then fills rows 1 to
    // 3.
    add(first, {1, 0, {0x00}});
    std::vector<std::pair<int, int>> inserted;
    QObject::connect(&first, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int from, int to) { inserted.emplace_back(from, to); });
    {
        CLLDataModel::ResultBatch outer;
        {
            CLLDataModel::ResultBatch inner;
            // The inner batch ends right after this loop, yet nothing may be inserted then:
            // batches nest, and only the end of the outermost one releases the rows.
            for (uint8_t i = 1; i <= 3; ++i) add(first, {1, i, {i}});
        }
        add(second, {2, 9, {0x09}});
        EXPECT_TRUE(inserted.empty()) << "held back until the outermost batch ends";
        EXPECT_EQ(first.rowCount(), 1);
    }
    // One signal covers all three rows. A signal for each row would give {1,1}, {2,2}, {3,3}.
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{1, 3}}));
    ASSERT_EQ(first.rowCount(), 4);
    EXPECT_EQ(filtered.rowCount(), 4);
    // Row n carries the single byte n, so its data text equals hex(n) only if arrival order was
    // kept.
    for (int row = 0; row < 4; ++row) EXPECT_EQ(text(first, first.index(row, 1)), kestrin::hex(row));
    EXPECT_EQ(second.rowCount(), 1);
    {
        CLLDataModel::ResultBatch gone;
        // Declared after the batch and therefore destroyed before it, so the batch ends with a row
        // waiting for a model that no longer exists.
        auto dropped = std::make_unique<CLLDataModel>();
        add(*dropped, {3, 1, {0x01}});
    }  // a model gone before its batch ends is skipped
}

TEST(CLLDataFilterModel, HandleOneKeepsItsResultsWithTheirDetailsAndClearingRestoresArrivalOrder) {
    CLLDataModel results;
    CLLDataFilterModel filtered;
    filtered.setSourceModel(&results);
    const uint32_t handles[] = {0x1, 0x10, 0x1A, 0x1, 0x10};
    uint32_t time = 100;
    // The times run from 100 to 104, which makes each row recognisable: handle 0x1 has 100 and
    // 103, 0x10 has 101 and 104, 0x1A has 102.
    for (uint32_t h : handles) add(results, {h, time++});
    EXPECT_TRUE(filtered.filterText().isNull());

    filtered.setCoPFilter(true, 0x1);
    // The blank and the @ close the handle. Without them "0x1" would also be found in "0x10 @ 101"
    // and "0x1a @ 102".
    EXPECT_EQ(filtered.filterText(), "0x1 @");
    ASSERT_EQ(filtered.rowCount(), 2);
    EXPECT_EQ(text(filtered, filtered.index(0, 0)), "0x1 @ 100");
    EXPECT_EQ(text(filtered, filtered.index(1, 0)), "0x1 @ 103");
    // The details do not contain the filter text themselves; they have to stay because their
    // result matches.
    EXPECT_EQ(filtered.rowCount(filtered.index(1, 0)), 9);

    filtered.setCoPFilter(true, 0x1A);
    ASSERT_EQ(filtered.rowCount(), 1);
    EXPECT_EQ(text(filtered, filtered.index(0, 0)), "0x1a @ 102");

    add(results, {0x1A, 200});
    EXPECT_EQ(filtered.rowCount(), 2) << "a new result of the filtered handle shows at once";

    // With false the handle is ignored: 0x1A is passed, yet all six results come back.
    filtered.setCoPFilter(false, 0x1A);
    EXPECT_TRUE(filtered.filterText().isNull());
    ASSERT_EQ(filtered.rowCount(), 6);
    const char* order[] = {"0x1 @ 100", "0x10 @ 101", "0x1a @ 102", "0x1 @ 103", "0x10 @ 104", "0x1a @ 200"};
    for (int row = 0; row < 6; ++row) EXPECT_EQ(text(filtered, filtered.index(row, 0)), order[row]);
}

// Results are appended, while events and ComPrimitives are inserted at row 0, so code that keeps a
// row number of the latter two must expect it to shift with each arrival.
TEST(Models, NewResultsAtTheBottomEventsAndComPrimitivesOnTop) {
    CLLDataModel results;
    add(results, {1, 1});
    add(results, {2, 2});
    EXPECT_EQ(text(results, results.index(1, 0)), "0x2 @ 2");

    CLLEventsModel events;
    events.addEvent({10, "first"});
    // The largest 32-bit value checks that the time stamp is shown unsigned and not as -1.
    events.addEvent({4294967295u, "second"});
    EXPECT_EQ(text(events, events.index(0, 1)), "second");
    EXPECT_EQ(text(events, events.index(0, 0)), "4294967295");
    EXPECT_EQ(text(events, events.index(1, 1)), "first");
    EXPECT_EQ(events.headerData(0, Qt::Horizontal).toString(), "Timestamp");
    EXPECT_EQ(events.headerData(1, Qt::Horizontal).toString(), "Event");
    EXPECT_EQ(events.flags(QModelIndex()), Qt::NoItemFlags);

    ComPrimitiveModel cops;
    cops.addCoP(std::make_unique<CoPEntry>(CoPEntry{0x5, PDU_COPT_STARTCOMM, PDU_COPST_IDLE}));
    cops.addCoP(std::make_unique<CoPEntry>(CoPEntry{0x1a, PDU_COPT_SENDRECV, PDU_COPST_IDLE}));
    EXPECT_EQ(cops.entryAt(0).handle, 0x1au);
    EXPECT_EQ(text(cops, cops.index(0, 0)), "PDU_COPT_SENDRECV");
    EXPECT_EQ(text(cops, cops.index(1, 0)), "PDU_COPT_STARTCOMM");
    EXPECT_EQ(text(cops, cops.index(0, 1)), "PDU_COPST_IDLE");
    // The row header shows the handle and has to follow the newest-first order of the rows.
    EXPECT_EQ(cops.headerData(0, Qt::Vertical).toString(), "0x1a");
    EXPECT_EQ(cops.headerData(1, Qt::Vertical).toString(), "0x5");
    EXPECT_EQ(cops.headerData(0, Qt::Horizontal).toString(), "CoP Type");
    EXPECT_EQ(cops.headerData(1, Qt::Horizontal).toString(), "Status");
}

TEST(ComPrimitiveModel, SetStatusChangesItsOwnRowOnlyAndAnUnknownHandleNothing) {
    ComPrimitiveModel cops;
    // Each entry goes in on top, so handles 1, 2 and 3 end up in rows 2, 1 and 0. The state is
    // left out here and reads as PDU_COPST_IDLE below.
    for (uint32_t h : {0x1u, 0x2u, 0x3u}) cops.addCoP(std::make_unique<CoPEntry>(CoPEntry{h, PDU_COPT_SENDRECV}));
    // The stored indexes stay usable because no row is added or removed after this point.
    std::vector<std::pair<QModelIndex, QModelIndex>> changes;
    QObject::connect(&cops, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) { changes.emplace_back(from, to); });

    cops.setStatus(0x3, PDU_COPST_FINISHED);  // row 0
    ASSERT_EQ(changes.size(), 1u);
    // The change must span both columns of exactly one row, so that a view repaints the entry and
    // leaves its neighbours alone.
    EXPECT_EQ(changes[0].first, cops.index(0, 0));
    EXPECT_EQ(changes[0].second, cops.index(0, 1));
    EXPECT_EQ(text(cops, cops.index(0, 1)), "PDU_COPST_FINISHED");
    EXPECT_EQ(text(cops, cops.index(1, 1)), "PDU_COPST_IDLE");

    cops.setStatus(0x1, PDU_COPST_CANCELLED);  // row 2
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].first.row(), 2);
    EXPECT_EQ(text(cops, cops.index(2, 1)), "PDU_COPST_CANCELLED");

    // An unknown handle must not send a signal either, hence the unchanged count.
    cops.setStatus(0x99, PDU_COPST_FINISHED);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(text(cops, cops.index(1, 1)), "PDU_COPST_IDLE");

    cops.setStatus(0x2, 0x1234);  // a state without a name shows an empty cell
    EXPECT_EQ(text(cops, cops.index(1, 1)), "");
}

TEST(CLLDataModel, ScreenshotOfAnExpandedResultWithTheFilterSet) {
    CLLDataModel results;
    CLLDataFilterModel filtered;
    filtered.setSourceModel(&results);
    add(results, {0x1, 1000, {0x7E, 0x00}, {0, 0, 0, 0x81}, {0xC0}, 3, 0x7E8, 990, 995, {{{0x02}, {0x55}}}});
    add(results, {0x10, 1001, {0x50, 0x01}});
    add(results, {0x1, 1002, {0x62, 0xF1, 0x90}, {0, 0, 0x01}});
    filtered.setCoPFilter(true, 0x1);
    QTreeView view;
    // The object name becomes the name of the picture file, which the checks at the end rely on.
    view.setObjectName("ResultTree");
    view.setUniformRowHeights(true);
    view.setModel(&filtered);
    view.resize(560, 420);
    // The index has to come from the filter model, which is the one the view shows. Expanding
    // before the column is resized lets the detail labels count towards its width.
    view.expand(filtered.index(0, 0));
    view.resizeColumnToContents(0);
    view.show();
    EXPECT_EQ(filtered.rowCount(), 2);
    EXPECT_EQ(filtered.rowCount(filtered.index(0, 0)), 9);
    const QString file = vormtest::shot(&view);
    // An empty name means that no picture was written, and the file checks are skipped. Otherwise
    // the picture must load and be listed in the index.html of the same folder.
    if (!file.isEmpty()) {
        EXPECT_TRUE(file.endsWith("/ResultTree.png")) << file.toStdString();
        EXPECT_FALSE(QImage(file).isNull());
        const std::string index =
            vormtest::readFile(std::filesystem::path(file.toStdString()).parent_path() / "index.html");
        EXPECT_NE(index.find("<img src=\"ResultTree.png\">"), std::string::npos) << index;
    }
}

}  // namespace
