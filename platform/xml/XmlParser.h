#pragma once
// The suite's one way to read XML into a DOM. Hardened set-up of Xerces-C:
//   - no DTD validation, no schema, no XInclude; an external DTD subset is never read;
//   - external entities (general and parameter) are refused with an error: no file or network
//     access happens while parsing;
//   - internal entities are expanded within bounds: a limit on the number of expansions and on
//     the characters that expansion adds to the document;
//   - bounded element depth and document size;
//   - namespace processing on;
//   - any error or fatal error fails the parse with XmlError (source, line, column, message);
//     no partial document is ever returned.
// Each parse uses its own parser, so parses may run on several threads at once.
#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>

#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlError.h"

namespace vorm::xml {

struct XmlLimits {
    // Bytes of the document as stored.
    std::size_t maxBytes = 256u * 1024 * 1024;
    // Nesting of elements; the document element is depth 1.
    unsigned maxDepth = 256;
    // Internal entity references expanded in the whole document.
    std::size_t maxEntityExpansions = 10000;
    // UTF-16 units by which all text and attribute values together may outgrow the bytes read so
    // far (entity replacement text, attribute defaults); a document without entities never does.
    std::size_t maxExpansionCharacters = 8u * 1024 * 1024;
};

class XmlParser {
public:
    explicit XmlParser(XmlLimits limits = {});

    // Throws XmlError: the source is the path.
    XmlDocument parseFile(const std::filesystem::path& path) const;
    // Reads the stream to its end or to the size limit. Throws XmlError: the source is name.
    XmlDocument parseStream(std::istream& in, const std::string& name = "<stream>") const;
    // Throws XmlError: the source is name.
    XmlDocument parseMemory(std::string_view data, const std::string& name = "<memory>") const;

    const XmlLimits& limits() const { return limits_; }

private:
    XmlLimits limits_;
};

}  // namespace vorm::xml
