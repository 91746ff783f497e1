#pragma once
// An input file of a DDP container, opened and measured before the container is written: an
// entry's length comes before its content, and a file too large for an entry is refused before
// any of it is read. A file whose size the system does not tell (a pipe, a device, a file that
// says it is empty) is read to its end first, into a private temporary file that leaves nothing
// behind; so the memory taken stays the same whatever the input.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "outside/VormFileStore/FdStreamBuf.h"

namespace vormtools {

class DdpInput {
public:
    // Throws std::runtime_error "cannot read <file>: <reason>", or "<file> is larger than an
    // entry can be".
    explicit DdpInput(const std::filesystem::path& file);

    std::uint32_t length() const { return length_; }
    // Writes the content, exactly length() bytes, to out through buffer. Throws "cannot read
    // <file>: <reason>" when the file no longer has length() bytes; what out throws passes.
    void copyTo(std::ostream& out, std::vector<char>& buffer) const;

private:
    [[noreturn]] void fail(const std::string& why) const;
    void setAside(std::vector<char>& buffer);

    std::filesystem::path file_;
    Vorm::Fs::FileDescriptorPtr fd_;
    std::uint32_t length_ = 0;
};

}  // namespace vormtools
