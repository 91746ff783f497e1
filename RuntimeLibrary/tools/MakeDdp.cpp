// vorm-make-ddp [--plain] <output> <TYPE>=<file> ...
// Writes a DDP container (version 12) whose entries are the files, each named by the file's
// base name and typed by TYPE ("OTX", "ODX", "ODX-F", "CONTEXT", or any other file type). The
// container is written in the stored DDP format (gzip, then AES with the cipher keys of the
// registry), ready for a "Load" with fileType "DDP"; --plain writes the container itself.
// The output is replaced only once it is whole (WholeFile.h): a failure leaves it as it was.
// Exit code 0 on success, 1 on a failure (said on standard error), 2 on bad arguments.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "RuntimeLibrary/tools/DdpContainer.h"
#include "RuntimeLibrary/tools/WholeFile.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "platform/fd/UniqueFd.h"
#include "streamfactory/KydStreamFactory.h"

namespace {

int usage() {
    std::cerr << "Usage: vorm-make-ddp [--plain] <output> <TYPE>=<file> ...\n";
    return 2;
}

struct Entry {
    std::string name;
    std::string type;
    std::string content;
};

std::string container(const std::vector<Entry>& entries) {
    std::string bytes = vormtools::ddpHeader();
    for (const Entry& e : entries) bytes += vormtools::ddpEntry(e.name, e.type, e.content);
    return bytes;
}

// The whole content of an input file; throws std::runtime_error with the reason.
std::string readInput(const std::filesystem::path& file) {
    const auto fail = [&file](const std::string& why) { return std::runtime_error("cannot read " + file.string() + ": " + why); };
    const vorm::platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw fail(std::strerror(errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail(std::strerror(errno));
        if (n == 0) return content;
        if (content.size() + static_cast<std::size_t>(n) > UINT32_MAX)
            throw std::runtime_error(file.string() + " is larger than an entry can be");
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

// The container's bytes as the output holds them: encoded in the stored DDP format unless plain.
std::string encoded(const std::string& bytes, bool plain) {
    if (plain) return bytes;
    auto sink = std::make_shared<std::ostringstream>(std::ios::out | std::ios::binary);
    const auto factory =
        Vorm::Fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory(Vorm::Fs::KydStreamFactoryTag);
    const std::shared_ptr<std::ostream> out = factory->CreateOutputEncoder(sink, Vorm::Fs::Formats::DDP);
    out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Vorm::Fs::CloseStream(*out);
    if (!*out || !*sink) throw std::runtime_error("cannot encode the container");
    return sink->str();
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool plain = false;
    if (!args.empty() && args.front() == "--plain") {
        plain = true;
        args.erase(args.begin());
    }
    if (args.size() < 2) return usage();
    std::vector<std::pair<std::string, std::filesystem::path>> inputs;  // type, file
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto equals = args[i].find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == args[i].size()) return usage();
        const std::string type = args[i].substr(0, equals);
        const std::filesystem::path file = args[i].substr(equals + 1);
        if (type.find('|') != std::string::npos || file.filename().string().find('|') != std::string::npos) {
            std::cerr << "vorm-make-ddp: names and types cannot hold \"|\": " << args[i] << "\n";
            return 2;
        }
        inputs.emplace_back(type, file);
    }
    try {
        std::vector<Entry> entries;
        for (const auto& [type, file] : inputs) entries.push_back({file.filename().string(), type, readInput(file)});
        vormtools::writeWholeFile(args[0], encoded(container(entries), plain));
    } catch (const std::exception& e) {
        std::cerr << "vorm-make-ddp: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
