#pragma once
// The members of a ZIP archive. The archive is read through minizip from the input's own
// temporary file when it is a TemporaryInputStream (from where it has been read to), else from a
// private temporary copy. Members are unpacked into temporary files, so a member's stream can be
// read at any time. Refused with std::runtime_error: input that is not a ZIP archive, encrypted
// members, more members or more bytes than the limits allow as the headers announce them, and in
// each member unpacked a CRC or size that does not match or more unpacked bytes than the limit
// allows (counted while inflating; sizes in the headers are not trusted). Directory entries are
// skipped. In GetFileStreams a member's category is its folder path in the archive, "/" after
// every level ("" at the root), and its name the rest; names are kept as written, never checked.
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "outside/VormFileStore/FileDetails.h"
#include "outside/VormFileStore/StreamTypes.h"

namespace Vorm::Fs {

class ZipContent {
public:
    struct Limits {
        uint64_t maxUnpackedBytes = 4ull << 30;  // all members together
        uint64_t maxMembers = 65536;
        // When not 0, all members together also unpack to at most inflationFloorBytes plus
        // maxInflationRatio times the archive's own size.
        uint64_t maxInflationRatio = 0;
        uint64_t inflationFloorBytes = 0;
    };

    // Member (name, folder path) -> its content, ordered by FileDetails; the first of two members
    // with the same path is kept.
    static std::map<FileDetails, InputStreamPtr> GetFileStreams(std::istream& archive);
    static std::map<FileDetails, InputStreamPtr> GetFileStreams(std::istream& archive, const Limits& limits);
    // The same; repeated gets the path of each member dropped because an earlier one had its path.
    static std::map<FileDetails, InputStreamPtr> GetFileStreams(std::istream& archive, const Limits& limits,
                                                                std::vector<std::string>& repeated);

    // Only the first member in FileDetails order, unpacked alone (the others are checked by
    // their headers only); nullptr when the archive has no file members.
    static InputStreamPtr GetFirstFileStream(std::istream& archive);
    static InputStreamPtr GetFirstFileStream(std::istream& archive, const Limits& limits);
};

}  // namespace Vorm::Fs
