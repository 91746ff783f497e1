/*
 * Locates the D-PDU API root description file and reads its entries. The two steps are separate:
 * the lookup only yields a path, and the reader takes any path. The reader is strict about the
 * document element but lenient about the entries, which are kept even when parts are absent.
 */
#include "outside/Quorra/RootDescription.h"

#include <stdexcept>

#include "platform/env/Environment.h"
#include "platform/registry/Registry.h"
#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlParser.h"

namespace ComInterface {

std::string rootDescriptionFile() {
    // An empty variable counts as unset. Its path is returned as written, while the registry's
    // goes through normalisePath.
    if (const auto path = vorm::platform::getEnvironment("PDU_ROOT_FILE"); path && !path->empty()) return *path;
    try {
        // A failed registry read and an empty value end in the same error.
        const std::string path = vorm::registry::getString("HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API", "Root File");
        if (!path.empty()) return vorm::platform::normalisePath(path);
    } catch (const std::exception&) {
        // Falls through to the error below.
    }
    throw std::runtime_error(
        "No D-PDU API root description file: neither PDU_ROOT_FILE nor the registry value "
        "\"Root File\" names one");
}

std::vector<RootEntry> readRootDescription(const std::string& path) {
    const vorm::xml::XmlDocument document = vorm::xml::XmlParser().parseFile(path);
    const xercesc::DOMElement* root = document.root();
    if (!vorm::xml::isElement(root, "MVCI_PDU_API_ROOT")) throw std::runtime_error("No MVCI_PDU_API_ROOT in " + path);
    std::vector<RootEntry> entries;
    for (const xercesc::DOMElement* api : vorm::xml::childElements(root, "MVCI_PDU_API")) {
        RootEntry entry;
        // A missing short name or library becomes an empty string; description and supplier can
        // stay unset.
        entry.shortName = vorm::xml::childText(api, "SHORT_NAME").value_or("");
        entry.description = vorm::xml::childText(api, "DESCRIPTION");
        entry.supplierName = vorm::xml::childText(api, "SUPPLIER_NAME");
        if (const xercesc::DOMElement* library = vorm::xml::firstChildElement(api, "LIBRARY_FILE"))
            entry.libraryFile = vorm::xml::attributeOr(library, "URI", "");
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace ComInterface
