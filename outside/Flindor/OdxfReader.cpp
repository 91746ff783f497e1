/*
 * Turns an ODX-F document into a plain list of flash sessions, with the data file and format of
 * each block. readOdxf parses the stream into a DOM, walks from FLASH down to each MEM and gathers
 * its DATABLOCK and FLASHDATA elements by ID. The references of a session are then resolved to a
 * DATABLOCK and from there to its FLASHDATA, whose texts are copied. The DOM pointers are valid
 * only while the parsed document in readOdxf lives, so the result holds none.
 */
#include "outside/Flindor/OdxfReader.h"

#include <map>
#include <stdexcept>
#include <string>

#include "platform/text/Trim.h"
#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlParser.h"

namespace Flindor {

namespace {

using xercesc::DOMElement;
using namespace vorm::xml;
using vorm::text::trimmed;

std::string shortName(const DOMElement* element) { return trimmed(childText(element, "SHORT-NAME").value_or("")); }

// The elements of one kind in a MEM, by their ID.
std::map<std::string, const DOMElement*> byId(const DOMElement* mem, const char* group, const char* kind) {
    // Elements without an ID are left out, and of two with the same ID the first is kept, since
    // emplace does not overwrite.
    std::map<std::string, const DOMElement*> found;
    for (const DOMElement* list : childElements(mem, group))
        for (const DOMElement* element : childElements(list, kind))
            if (const auto id = attribute(element, "ID")) found.emplace(*id, element);
    return found;
}

const DOMElement* resolve(const std::map<std::string, const DOMElement*>& ids, const DOMElement* ref,
                          const std::string& owner) {
    // A block may lack its FLASHDATA-REF, so ref can be null. It is then looked up with an empty
    // ID, and the error says "reference" because there is no element to name.
    const std::string id = ref ? attributeOr(ref, "ID-REF", "") : "";
    const auto found = ids.find(id);
    if (found == ids.end())
        throw std::runtime_error("ODX-F: " + owner + " refers to unknown " + (ref ? nodeName(ref) : "reference") +
                                 " ID \"" + id + "\"");
    return found->second;
}

FlashDataBlock readBlock(const DOMElement* block, const std::map<std::string, const DOMElement*>& flashDatas) {
    FlashDataBlock result;
    result.shortName = shortName(block);
    const DOMElement* data =
        resolve(flashDatas, firstChildElement(block, "FLASHDATA-REF"), "DATABLOCK " + result.shortName);
    // A missing DATAFILE is no error here; the name stays empty, and the block is refused when it
    // is read.
    result.dataFile = trimmed(childText(data, "DATAFILE").value_or(""));
    const DOMElement* format = firstChildElement(data, "DATAFORMAT");
    result.dataFormat = format ? attributeOr(format, "SELECTION", "BINARY") : "BINARY";
    return result;
}

}  // namespace

OdxfDocument readOdxf(std::istream& odxf) {
    const XmlDocument document = XmlParser().parseStream(odxf, "ODX-F");
    OdxfDocument result;
    // Kept apart from the number of sessions: a FLASH without any session is a valid, empty
    // document.
    bool flash = false;
    for (const DOMElement* flashElement : childElements(document.root(), "FLASH")) {
        flash = true;
        for (const DOMElement* mems : childElements(flashElement, "ECU-MEMS")) {
            for (const DOMElement* ecuMem : childElements(mems, "ECU-MEM")) {
                for (const DOMElement* mem : childElements(ecuMem, "MEM")) {
                    // Collected per MEM, so a reference to an ID in another MEM counts as unknown.
                    const auto blocks = byId(mem, "DATABLOCKS", "DATABLOCK");
                    const auto flashDatas = byId(mem, "FLASHDATAS", "FLASHDATA");
                    for (const DOMElement* sessions : childElements(mem, "SESSIONS")) {
                        for (const DOMElement* session : childElements(sessions, "SESSION")) {
                            FlashSession entry;
                            entry.shortName = shortName(session);
                            for (const DOMElement* refs : childElements(session, "DATABLOCK-REFS"))
                                for (const DOMElement* ref : childElements(refs, "DATABLOCK-REF"))
                                    entry.blocks.push_back(
                                        readBlock(resolve(blocks, ref, "SESSION " + entry.shortName), flashDatas));
                            result.sessions.push_back(std::move(entry));
                        }
                    }
                }
            }
        }
    }
    if (!flash) throw std::runtime_error("Not an ODX-F flash document: no FLASH");
    return result;
}

}  // namespace Flindor
