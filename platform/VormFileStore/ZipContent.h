#pragma once
// The members of a ZIP archive. The archive is read through minizip from a private temporary copy,
// and every member is unpacked at once into one temporary file, so a member's stream can be read
// at any time. Refused with std::runtime_error: input that is not a ZIP archive, encrypted
// members, a member whose CRC or size does not match, more members or more unpacked bytes than
// the limits allow (the unpacked bytes are counted while inflating; sizes in the headers are not
// trusted). Directory entries are skipped. Every member gets the category "".
#include <cstdint>
#include <istream>
#include <map>

#include "platform/VormFileStore/FileDetails.h"
#include "platform/VormFileStore/StreamTypes.h"

namespace Vorm::Fs {

class ZipContent {
public:
    struct Limits {
        uint64_t maxUnpackedBytes = 4ull << 30;  // all members together
        uint64_t maxMembers = 65536;
    };

    // Member name -> its content, ordered by FileDetails; the first of two members with the same
    // name is kept.
    static std::map<FileDetails, InputStreamPtr> GetFileStreams(std::istream& archive);
    static std::map<FileDetails, InputStreamPtr> GetFileStreams(std::istream& archive, const Limits& limits);
};

}  // namespace Vorm::Fs
