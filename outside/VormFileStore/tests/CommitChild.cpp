// Replaces the file "f" (category "OTX") of the cache folder argv[1] with the content argv[2]
// in the format argv[3] ("" or "GZIP"), its metadata recording that format, as the runtime
// does; the crash tests kill it at each rename. With a fourth argument "--gate" it writes
// "ready\n" on its standard output once the content is written and commits only when a byte
// (or the end) arrives on its standard input, so that a test can start several commits at once.
// With "--delete" it deletes "f" instead (content and format unused).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/tests/GzipOnlyFactory.h"

using namespace Vorm::Fs;

int main(int argc, char* argv[]) {
    const bool gated = argc == 5 && std::strcmp(argv[4], "--gate") == 0;
    const bool remove = argc == 5 && std::strcmp(argv[4], "--delete") == 0;
    if (argc != 4 && !gated && !remove) {
        std::cerr << "usage: " << argv[0] << " <cache folder> <content> <format> [--gate | --delete]\n";
        return 2;
    }
    try {
        const auto store = CreateFileStoreObject(std::make_shared<fstest::GzipOnlyFactory>(), nullptr);
        store->AddCache("c", argv[1]);
        store->SetDefaultCache("c");
        const FileDetails details("f", "OTX");
        if (remove) {
            store->DeleteFile(details, "");
            return 0;
        }
        const std::string content = argv[2], format = argv[3];
        const OutputStreamPtr output = store->EncodeOutput(store->OpenOutput(details, ""), format);
        store->SetMetaData(COtxMap({{COtxString(MetaData::FORMAT), COtxString(format)}}), details, "");
        output->write(content.data(), static_cast<std::streamsize>(content.size()));
        if (gated) {
            std::cout << "ready" << std::endl;
            char go = 0;
            while (::read(STDIN_FILENO, &go, 1) < 0 && errno == EINTR) {
            }
        }
        CloseStream(*output);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
