#pragma once
// The scenario of the simulated D-PDU API: a small text file, one directive a line; blank lines
// and lines starting with '#' are skipped.
//
//   module <hMod> <typeId> <status> <name>   a module; status READY, NOT_READY, NOT_AVAIL,
//                                            AVAIL (or PDU_MODST_...); the name is the rest of
//                                            the line
//   info <hMod> <text>                       the module's vendor additional information, the
//                                            rest of the line (default "SimPDU")
//   vbatt <hMod> <mV> [<mV> ...]             battery voltages that successive reads give; the
//                                            last one stays
//   ethernet <hMod>                          the module has an Ethernet switch (DoIP)
//   lost <hMod>                              the communication to the module is lost
//   ioctl <hMod> <id> <value>                the output word of an I/O control on the module:
//                                            READ_PROG_VOLTAGE (8), GET_CABLE_ID (15),
//                                            READ_IGNITION_SENSE_STATE (17),
//                                            GET_DIAGNOSTIC_POWER_MODE (21), GET_ETH_PIN_OPTION
//                                            (22); without it the I/O control answers
//                                            PDU_ERR_ID_NOT_SUPPORTED. The other I/O controls
//                                            (IoCtl.h) take their input item and answer 0
//   response <request hex> <response hex>    answer of every logical link to a request
//   record <file>                            append one line per D-PDU API call to the file, as
//                                            "<function> <arguments> -> <status>": numbers in
//                                            decimal, then each item argument as Record.h writes
//                                            it ("{Field=value ...}", NULL for none), e.g.
//                                            "PDUConnect 1 1 -> 0",
//                                            "PDUSetComParam 1 1 12 {ItemType=4608 ...} -> 0";
//                                            PDUDestruct first writes "# items not given back: N",
//                                            the items handed out and not yet destroyed; the
//                                            library's unload writes "# unloaded"
//   comparam <hCLL> <id> <type> [<value> ...]
//                                            a ComParam value the logical link with that handle
//                                            ("*": every link, unless its own line says else)
//                                            holds from its creation on; type UNUM8, SNUM8,
//                                            UNUM16, SNUM16, UNUM32, SNUM32 (one value that fits
//                                            it, decimal with an optional '-' or 0x hexadecimal),
//                                            BYTEFIELD or LONGFIELD (the elements, their count
//                                            also the field's maximum length); class PDU_PC_COM
//   conflict <resourceId> <hMod> <resourceId>
//                                            the first resource conflicts with the second one on
//                                            module hMod; PDUGetConflictingResources lists a
//                                            resource's conflicts on the modules it is asked
//                                            about, in file order
//   burst <count>                            PDUConnect is followed by that many more status
//                                            items of the link (its state); beyond the queue's
//                                            room they are lost, as PDU_EVT_DATA_LOST tells
//   status <function> [<id>] <status>        the function answers the status (decimal or 0x
//                                            hexadecimal) without doing anything; with an id only
//                                            for that ComParam (PDUGetComParam, PDUSetComParam) or
//                                            I/O control (PDUIoCtl); PDUConstruct included
//
// The simulator reads the file named by "scenario='<path>'" in the option text of PDUConstruct,
// else the file beside the library named as the library with the extension ".scenario"
// (lib/libSimPDU2.so reads lib/libSimPDU2.scenario), else the one named by the environment
// variable SIMPDU_SCENARIO, and reads it again whenever its content changes, so that a test makes
// events by rewriting it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "outside/pdu/pdu_api.h"

namespace simpdu {

struct ModuleSpec {
    UNUM32 hMod = 0;
    UNUM32 typeId = 0;
    T_PDU_STATUS status = PDU_MODST_AVAIL;
    std::string name;
    std::string info = "SimPDU";
    std::vector<UNUM32> vbatt;
    bool ethernet = false;
    bool lost = false;
    std::map<UNUM32, UNUM32> ioctlOutputs;  // output words by I/O control id

    bool sameIdentity(const ModuleSpec& other) const {
        return hMod == other.hMod && typeId == other.typeId && name == other.name;
    }
};

using Bytes = std::vector<uint8_t>;

// A resource of a module that another resource conflicts with.
struct ResourceConflict {
    UNUM32 hMod = 0;
    UNUM32 resourceId = 0;
};

// A ComParam value as the simulator keeps it: scalars as one 32-bit word (signed values keep
// their bits), byte and long fields as one word per element.
struct ParamValue {
    UNUM32 id = 0;
    T_PDU_PT type = PDU_PT_UNUM32;
    T_PDU_PC paramClass = PDU_PC_COM;
    UNUM32 maxLength = 0;  // fields only
    std::vector<UNUM32> values;
};

struct Scenario {
    std::vector<ModuleSpec> modules;  // in file order
    std::map<Bytes, Bytes> responses;
    std::string recordFile;
    // Forced answers by (function, ComParam or I/O control id); PDU_ID_UNDEF stands for any id.
    std::map<std::pair<std::string, UNUM32>, T_PDU_ERROR> forced;
    // ComParam values of links by link handle (PDU_HANDLE_UNDEF: every link), then ComParam id.
    std::map<UNUM32, std::map<UNUM32, ParamValue>> linkParams;
    // Conflicting resources by resource id, in file order.
    std::map<UNUM32, std::vector<ResourceConflict>> conflicts;
    UNUM32 burst = 0;

    // The forced answer of a call, if any: its id's entry first, then the function's.
    const T_PDU_ERROR* forcedStatus(const std::string& function, UNUM32 id) const;

    const ModuleSpec* find(UNUM32 hMod) const;
    ModuleSpec* find(UNUM32 hMod);
};

// Throws std::runtime_error "line N: ..." for a line it cannot read.
Scenario parseScenario(const std::string& text);

// Hexadecimal digits, in pairs, to bytes; throws std::runtime_error for anything else.
Bytes parseHex(const std::string& text);

}  // namespace simpdu
