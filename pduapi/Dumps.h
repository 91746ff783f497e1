#pragma once
// Dumps of ComParam field values into a trace group: the label (the line so far) followed by at
// most 50 items, further items on lines that begin "      == ". Only the actual length or
// actual entries (low 16 bits) count; a structure field puts on a line only as many entries as
// fit a line of 1000 characters (at least one).
#include <string>

#include "pduapi/Trace.h"
#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

void dumpBytes(TraceText& out, const std::string& label, const PDU_PARAM_BYTEFIELD_DATA& field);
void dumpLongs(TraceText& out, const std::string& label, const PDU_PARAM_LONGFIELD_DATA& field);
// Session timing (type 1) and access timing (type 2) entries; another type gives the label only.
void dumpStructField(TraceText& out, const std::string& label, const PDU_PARAM_STRUCTFIELD_DATA& field);

// The dump matching a ComParam's data type (byte, long or structure field) of its data.
void dumpField(TraceText& out, const std::string& label, uint32_t dataType, const void* data);

}  // namespace zorvpdu
