/*
 * Turns ComParam fields into trace lines. dumpField picks a typed dump by data type; each typed
 * dump works out how many items count and hands a formatter to one shared loop, which fills lines
 * and passes them to the TraceText. The loop never looks at the data itself, so the width a dump
 * passes must match its format string.
 */
#include "pduapi/Dumps.h"

#include <algorithm>
#include <functional>

#include "pduapi/Format.h"

namespace zorvpdu {

namespace {

constexpr std::size_t ItemsPerLine = 50;
constexpr std::size_t LineBuffer = 1000;
const std::string Continuation = "      == ";

// Items 0..count-1 formatted by item(i), each `width` characters at most, over as many lines as
// needed.
void dumpItems(TraceText& out, const std::string& label, std::size_t count, std::size_t width,
               const std::function<std::string(std::size_t)>& item) {
    std::string line = label;
    std::size_t next = 0;
    do {
        // The room is what is left of 999 characters, in whole items: a 40-character label leaves
        // (999 - 40) / 108 = 8 session entries, a continuation line (999 - 9) / 108 = 9. The test
        // before the subtraction keeps the unsigned difference from wrapping for a long label.
        const std::size_t room = line.size() + 1 < LineBuffer ? (LineBuffer - 1 - line.size()) / width : 0;
        // At least one item is taken even without room, or the loop would never advance. With
        // count 0 this takes nothing, and the do loop still writes the label once.
        const std::size_t take = std::min({ItemsPerLine, std::max<std::size_t>(room, 1), count - next});
        for (std::size_t i = 0; i < take; ++i) line += item(next + i);
        next += take;
        out.line(line + "\n");
        line = Continuation;
    } while (next < count);
}

}  // namespace

void dumpBytes(TraceText& out, const std::string& label, const PDU_PARAM_BYTEFIELD_DATA& field) {
    // A null array counts as empty, so the formatter never reads through it. The mask turns a
    // length of 0x10003 into 3.
    const std::size_t count = field.pDataArray ? (field.ParamActLen & 0xFFFF) : 0;
    dumpItems(out, label, count, 3, [&](std::size_t i) { return format("%02X ", field.pDataArray[i]); });
}

void dumpLongs(TraceText& out, const std::string& label, const PDU_PARAM_LONGFIELD_DATA& field) {
    const std::size_t count = field.pDataArray ? (field.ParamActLen & 0xFFFF) : 0;
    dumpItems(out, label, count, 9, [&](std::size_t i) { return format("%08x ", field.pDataArray[i]); });
}

void dumpStructField(TraceText& out, const std::string& label, const PDU_PARAM_STRUCTFIELD_DATA& field) {
    const std::size_t count = field.pStructArray ? (field.ParamActEntries & 0xFFFF) : 0;
    if (field.ComParamStructType == PDU_CPST_SESSION_TIMING && count) {
        const auto* entries = static_cast<const PDU_PARAM_STRUCT_SESS_TIMING*>(field.pStructArray);
        // 108 is the full text of one entry: 11 + 24 + 23 + 25 + 25 characters, the two closing
        // spaces included. Change it together with the format; the same goes for 119 below.
        dumpItems(out, label, count, 108, [&](std::size_t i) {
            const auto& e = entries[i];
            return format("Session=%02x P2Max_high=%12d P2Max_low=%12d P2Star_high=%12d P2Star_low=%12d  ", e.session,
                          e.P2Max_high, e.P2Max_low, e.P2Star_high, e.P2Star_low);
        });
    } else if (field.ComParamStructType == PDU_CPST_ACCESS_TIMING && count) {
        const auto* entries = static_cast<const PDU_PARAM_STRUCT_ACCESS_TIMING*>(field.pStructArray);
        dumpItems(out, label, count, 119, [&](std::size_t i) {
            const auto& e = entries[i];
            return format("P2Min=%12d P2Max=%12d P3Min=%12d P3Max=%12d P4Min=%12d TimingSet=%12d  ", e.P2Min, e.P2Max,
                          e.P3Min, e.P3Max, e.P4Min, e.TimingSet);
        });
    } else {
        out.line(label + "\n");
    }
}

// The cast trusts dataType: data must point to the structure that type names.
void dumpField(TraceText& out, const std::string& label, uint32_t dataType, const void* data) {
    if (!data) {
        out.line(label + "NULL\n");
    } else if (dataType == PDU_PT_BYTEFIELD) {
        dumpBytes(out, label, *static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(data));
    } else if (dataType == PDU_PT_LONGFIELD) {
        dumpLongs(out, label, *static_cast<const PDU_PARAM_LONGFIELD_DATA*>(data));
    } else if (dataType == PDU_PT_STRUCTFIELD) {
        dumpStructField(out, label, *static_cast<const PDU_PARAM_STRUCTFIELD_DATA*>(data));
    } else {
        out.line(label + "\n");
    }
}

}  // namespace zorvpdu
