// vorm-make-ddp [--plain] <output> <TYPE>=<file> ...
// Writes a DDP container (version 12) whose entries are the files, each named by the file's
// base name and typed by TYPE ("OTX", "ODX", "ODX-F", "CONTEXT", or any other file type). The
// container is written in the stored DDP format (gzip, then AES with the cipher keys of the
// registry), ready for a "Load" with fileType "DDP"; --plain writes the container itself.
// Exit code 0 on success, 1 on a failure, 2 on bad arguments.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RuntimeLibrary/tools/DdpContainer.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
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

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool plain = false;
    if (!args.empty() && args.front() == "--plain") {
        plain = true;
        args.erase(args.begin());
    }
    if (args.size() < 2) return usage();
    std::vector<Entry> entries;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto equals = args[i].find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == args[i].size()) return usage();
        Entry entry;
        entry.type = args[i].substr(0, equals);
        const std::filesystem::path file = args[i].substr(equals + 1);
        entry.name = file.filename().string();
        if (entry.type.find('|') != std::string::npos || entry.name.find('|') != std::string::npos) {
            std::cerr << "vorm-make-ddp: names and types cannot hold \"|\": " << args[i] << "\n";
            return 2;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "vorm-make-ddp: cannot read " << file.string() << "\n";
            return 1;
        }
        entry.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (entry.content.size() > UINT32_MAX) {
            std::cerr << "vorm-make-ddp: " << file.string() << " is larger than an entry can be\n";
            return 1;
        }
        entries.push_back(std::move(entry));
    }
    try {
        auto file = std::make_shared<std::ofstream>(args[0], std::ios::binary | std::ios::trunc);
        if (!*file) throw std::runtime_error("cannot write " + args[0]);
        std::shared_ptr<std::ostream> out = file;
        if (!plain) {
            const auto factory =
                Vorm::Fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory(Vorm::Fs::KydStreamFactoryTag);
            out = factory->CreateOutputEncoder(file, Vorm::Fs::Formats::DDP);
        }
        const std::string bytes = container(entries);
        out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        Vorm::Fs::CloseStream(*out);
        file->close();
        if (!*file) throw std::runtime_error("cannot write " + args[0]);
    } catch (const std::exception& e) {
        std::cerr << "vorm-make-ddp: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
