// vorm-make-ddp [--plain] <output> <TYPE>=<file> ...
// Writes a DDP container (version 12) whose entries are the files, each named by the file's
// base name and typed by TYPE ("OTX", "ODX", "ODX-F", "CONTEXT", or any other file type). The
// container is written in the stored DDP format (gzip, then AES with the cipher keys of the
// registry), ready for a "Load" with fileType "DDP"; --plain writes the container itself.
// The output is replaced only once it is whole (WholeFile.h): a failure leaves it as it was.
// Two files of one name given with one TYPE are refused: a reader could not tell them apart.
// The container is written as a stream: the memory taken does not grow with the inputs.
// Exit code 0 on success, 1 on a failure (said on standard error), 2 on bad arguments.
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RuntimeLibrary/tools/DdpContainer.h"
#include "RuntimeLibrary/tools/DdpInput.h"
#include "RuntimeLibrary/tools/HandOffStream.h"
#include "RuntimeLibrary/tools/WholeFile.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "platform/process/Process.h"
#include "streamfactory/KydStreamFactory.h"

namespace {

constexpr std::size_t ContentStep = 1 << 20;

int usage() {
    std::cerr << "Usage: vorm-make-ddp [--plain] <output> <TYPE>=<file> ...\n";
    return 2;
}

// Writes the container to out as the inputs' bytes come, a buffer at a time.
void writeContainer(std::ostream& out, const std::vector<std::pair<std::string, vormtools::DdpInput>>& entries) {
    std::vector<char> buffer(ContentStep);
    out << vormtools::ddpHeader();
    for (const auto& [head, input] : entries) {
        out << head;
        input.copyTo(out, buffer);
    }
}

// The stored DDP form: gzip, then AES with the cipher keys of the registry, each on a thread of
// its own.
std::shared_ptr<std::ostream> storedEncoder(const std::shared_ptr<std::ostream>& output) {
    const auto factory =
        Vorm::Fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory(Vorm::Fs::KydStreamFactoryTag);
    const auto ciphered = std::make_shared<vormtools::HandOffStream>(
        factory->CreateOutputEncoder(output, Vorm::Fs::Formats::AESENC));
    return factory->CreateOutputEncoder(ciphered, Vorm::Fs::Formats::GZIP);
}

}  // namespace

int main(int argc, char* argv[]) {
    vorm::platform::ignoreSigpipe();  // a reader that goes is a write failure, said and exit code 1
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
    // Entries of one name and type: which one a reader takes could not be told.
    std::map<std::string, std::vector<std::string>> places;  // entry key -> files
    for (const auto& [type, file] : inputs) places[file.filename().string() + ":" + type].push_back(file.string());
    for (const auto& [key, files] : places) {
        if (files.size() < 2) continue;
        std::cerr << "vorm-make-ddp: the entry " << key << " is given more than once: ";
        for (std::size_t i = 0; i < files.size(); ++i)
            std::cerr << (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") << files[i];
        std::cerr << "; nothing is written\n";
        return 1;
    }
    try {
        // Every input is opened and measured before the output is touched.
        std::vector<std::pair<std::string, vormtools::DdpInput>> entries;  // head, content
        for (const auto& [type, file] : inputs) {
            vormtools::DdpInput input(file);
            entries.emplace_back(vormtools::ddpEntryHead(file.filename().string(), type, input.length()),
                                 std::move(input));
        }
        const auto output = std::make_shared<vormtools::WholeFileStream>(args[0]);
        const std::shared_ptr<std::ostream> out = plain ? output : storedEncoder(output);
        try {
            writeContainer(*out, entries);
            Vorm::Fs::CloseStream(*out);
        } catch (...) {
            Vorm::Fs::AbortStream(*out);
            throw;
        }
    } catch (const std::exception& e) {
        std::cerr << "vorm-make-ddp: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
