#pragma once
// Helpers for the file-store and stream-factory tests: ZIP archives made with minizip, streams
// over strings, and reading a stream to its end.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fstest {

struct ZipMember {
    std::string name;  // ending in '/' for a directory
    std::string data;
    bool stored = false;  // method 0 instead of deflate
};

// The bytes of a ZIP archive holding the members in the given order.
std::string makeZip(const std::vector<ZipMember>& members);

// An archive whose one member `name` holds mebibytes MiB of zeros, deflated at about 1000:1
// without deflating them all; its header announces announcedBytes (the true size when 0).
std::string zerosZip(const std::string& name, unsigned mebibytes, uint64_t announcedBytes = 0);

// n bytes of a fixed pseudo-random pattern (seeded), or compressible text when text is true.
std::string sample(size_t n, unsigned seed = 1, bool text = false);

inline std::shared_ptr<std::istringstream> input(const std::string& bytes) {
    return std::make_shared<std::istringstream>(bytes, std::ios::in | std::ios::binary);
}

inline std::shared_ptr<std::ostringstream> output() {
    return std::make_shared<std::ostringstream>(std::ios::out | std::ios::binary);
}

// Reads the stream to its end with read(); failures propagate.
std::string readAll(std::istream& in);

// Runs a shell command line of the test (tools such as gzip and zip); returns its exit status.
int run(const std::string& command);

}  // namespace fstest
