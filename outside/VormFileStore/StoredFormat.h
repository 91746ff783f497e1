#pragma once
// The format a stored file is kept in, as its metadata records it under MetaData::FORMAT, and
// reading the file back in that format.
//
// Descriptor texts (they are stored, so they never change):
//   "" or NONE      the bytes as they are
//   "F:label"       encoded as F, one of the Formats constants; the label names the caller's own
//                   format (e.g. "DEFAULT:ODX", "NONE:ZIP")
//   any other text  handed to the stream factory as it is (e.g. "ENC:ZIP", packed flashware)
#include <string>
#include <vector>

#include "outside/VormFileStore/FileDetails.h"
#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/StreamTypes.h"

namespace Vorm::Fs {

struct StoredFormat {
    std::string encoding;  // what the stream factory encodes and decodes with
    std::string label;     // the caller's own format; empty when there is none

    // Takes a descriptor apart; a text that is no "F:label" is all encoding.
    static StoredFormat Parse(const std::string& descriptor);
    // The descriptor: the label alone over NONE, the encoding alone without a label, else
    // "encoding:label".
    std::string Descriptor() const;

    // True when a descriptor mentions the default encryption (DEFAULTENC's text) anywhere.
    static bool IsDefaultEncrypted(const std::string& descriptor);
    // True for the IDEA-encrypted ZIP archives: PDX packages and packed flashware ("ENC:ZIP" in
    // the descriptor).
    static bool IsPacked(const std::string& descriptor);
    // True when a descriptor asks for packed flashware ("ENC:ZIP" anywhere in it).
    static bool IsPackedFlashware(const std::string& descriptor);
    // The layers of a "|"-joined list of descriptors, in order: pieces are neither trimmed nor
    // dropped when empty ("A|" is "A" then ""); the empty text is one empty layer.
    static std::vector<std::string> Layers(const std::string& descriptors);
};

// The stored file decoded with the format recorded in its metadata; with no format recorded (or
// one that is not a string) the bytes come as they are stored.
InputStreamPtr OpenStoredInput(FileStore& store, const FileDetails& details, const std::string& cache);

}  // namespace Vorm::Fs
