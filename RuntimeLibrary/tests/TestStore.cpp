/*
 * Sets up an encrypted file store in a temporary folder and encodes bytes in the formats of the
 * same stream factory. The constructor and encodeWith each write the process keys to the registry
 * before they ask for a "VURODED" factory, so both work with the same keys. pdxPackage builds on
 * encodeWith.
 */
#include "RuntimeLibrary/tests/TestStore.h"

#include <algorithm>
#include <sstream>

#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "streamfactory/tests/TestKeys.h"

namespace vormtest {

TestStore::TestStore() {
    kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
    store_ = Vorm::Fs::CreateFileStoreObject(
        Vorm::Fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory("VURODED"), nullptr);
    store_->AddCache("offline", (dir_ / "offline").string());
    store_->AddCache("external", (dir_ / "external").string());
    store_->SetDefaultCache("external");
}

std::vector<std::string> TestStore::filesOnDisk() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
        if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), dir_.path()).string());
    // Directory iteration has no specified order; sorting lets a test compare the result with a
    // fixed list.
    std::sort(files.begin(), files.end());
    return files;
}

std::string encodeWith(const std::string& bytes, const std::string& format) {
    kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
    auto factory = Vorm::Fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory("VURODED");
    auto sink = std::make_shared<std::ostringstream>(std::ios::out | std::ios::binary);
    auto out = factory->CreateOutputEncoder(sink, format);
    out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the sink is read, so that what the encoder writes on closing is part of the
    // result.
    Vorm::Fs::CloseStream(*out);
    return sink->str();
}

std::string pdxPackage(const std::vector<fstest::ZipMember>& files) {
    return encodeWith(fstest::makeZip({{"package.zip", fstest::makeZip(files)}}), Vorm::Fs::Formats::IDEAENC);
}

}  // namespace vormtest
