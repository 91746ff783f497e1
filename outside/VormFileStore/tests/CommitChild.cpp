// Replaces the file "f" (category "OTX") of the cache folder argv[1] with the content argv[2]
// in the format argv[3] ("" or "GZIP"), its metadata recording that format, as the runtime
// does; the crash tests kill it at each rename.
#include <iostream>

#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/tests/GzipOnlyFactory.h"

using namespace Vorm::Fs;

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " <cache folder> <content> <format>\n";
        return 2;
    }
    try {
        const auto store = CreateFileStoreObject(std::make_shared<fstest::GzipOnlyFactory>(), nullptr);
        store->AddCache("c", argv[1]);
        store->SetDefaultCache("c");
        const FileDetails details("f", "OTX");
        const std::string content = argv[2], format = argv[3];
        const OutputStreamPtr output = store->EncodeOutput(store->OpenOutput(details, ""), format);
        store->SetMetaData(COtxMap({{COtxString(MetaData::FORMAT), COtxString(format)}}), details, "");
        output->write(content.data(), static_cast<std::streamsize>(content.size()));
        CloseStream(*output);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
