#pragma once
// What the management reads of a D-PDU API root description file: the entries with their short
// name, description, supplier and library.
#include <optional>
#include <string>
#include <vector>

namespace ComInterface {

struct RootEntry {
    std::string shortName;
    std::optional<std::string> description;
    std::optional<std::string> supplierName;
    std::string libraryFile;  // the URI as written
};

// $PDU_ROOT_FILE when set and not empty, else the registry value "Root File" of
// HKLM "SOFTWARE\D-PDU API"; throws std::runtime_error when neither names a file.
std::string rootDescriptionFile();

// The MVCI_PDU_API entries of the file in document order. Throws std::runtime_error with the
// parser's text for a file that cannot be read, and for a document element other than
// MVCI_PDU_API_ROOT.
std::vector<RootEntry> readRootDescription(const std::string& path);

}  // namespace ComInterface
