#include "streamfactory/KydStreamFactory.h"

#include <sstream>
#include <stdexcept>

#include "outside/VormFileStore/CipherStreams.h"
#include "outside/VormFileStore/CipherTransform.h"
#include "outside/VormFileStore/CompressionStreams.h"
#include "outside/VormFileStore/CompressionTranscoder.h"
#include "outside/VormFileStore/EncryptionTranscoder.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/Sinks.h"
#include "outside/VormFileStore/StoredFormat.h"
#include "outside/VormFileStore/TemporaryFile.h"
#include "streamfactory/KydCipherKeys.h"
#include "streamfactory/PDXTranscoder.h"
#include "streamfactory/ZipTranscoder.h"

namespace Vorm::Fs {
namespace {

bool isAes(const std::string& format) { return format == Formats::AESENC || format == Formats::DEFAULTENC; }
bool isCipher(const std::string& format) { return isAes(format) || format == Formats::IDEAENC; }

// The cipher arguments of a cipher format: "AES256" with the AES pair, "idea-cbc" with the IDEA
// pair. The keys are loaded here, on first use.
struct CipherArguments {
    const char* cipher;
    const std::vector<uint8_t>& key;
    const std::vector<uint8_t>& iv;
};
CipherArguments cipherFor(const std::string& format) {
    const auto& keys = KydCipherKeys::Get();
    if (isAes(format)) return {"AES256", keys.aesKey, keys.aesIv};
    return {"idea-cbc", keys.ideaKey, keys.ideaIv};
}

template <class Stream, class Ptr>
std::shared_ptr<Stream> cipherStream(Ptr stream, const std::string& format) {
    const auto c = cipherFor(format);
    return std::make_shared<Stream>(std::move(stream), c.cipher, c.key, c.iv);
}

// Decodes the whole source with the transcoder into a temporary file and reads that file.
InputStreamPtr decodeThroughTemporaryFile(Transcoder& transcoder, std::istream& source) {
    auto temporary = std::make_shared<TemporaryOutputStream>();
    transcoder.Decode(source, *temporary);
    temporary->close();
    return std::make_shared<TemporaryInputStream>(temporary->file());
}

}  // namespace

// Every DDP row uses one layering, AES(GZIP(data)), the form the store writes and reads: the
// input encoder compresses, then encrypts; the output decoder decrypts, then inflates.

InputStreamPtr KydStreamFactory::CreateInputEncoder(InputStreamPtr source, const std::string& format) {
    if (format == Formats::NONE) return source;
    if (format == Formats::DDP) return CreateInputEncoder(CreateInputEncoder(source, Formats::GZIP), Formats::AESENC);
    if (isCipher(format)) return cipherStream<EncryptingInputStream>(source, format);
    if (format == Formats::GZIP) return std::make_shared<DeflatingInputStream>(source);
    throw std::runtime_error("Unsupported encoding format: " + format);
}

InputStreamPtr KydStreamFactory::CreateInputDecoder(InputStreamPtr source, const std::string& format) {
    if (format == Formats::NONE) return source;
    if (format == Formats::DDP) return CreateInputDecoder(CreateInputDecoder(source, Formats::AESENC), Formats::GZIP);
    if (StoredFormat::IsPacked(format))
        return CreateInputDecoder(CreateInputDecoder(source, Formats::IDEAENC), Formats::PKZIP);
    if (isAes(format)) {
        // Decrypted as it is read, once the last block shows the key is right: a wrong key fails
        // here, before the reader has anything. A source that cannot seek is decrypted whole first.
        const auto c = cipherFor(format);
        if (CheckAesPaddingFirst(*source, c.key, c.iv)) return cipherStream<DecryptingInputStream>(source, format);
        auto buffer = std::make_shared<std::stringbuf>(std::ios::in | std::ios::out | std::ios::binary);
        VormOutputSink sink(buffer);
        CreateTranscoder(format)->Decode(*source, sink);
        return std::make_shared<VormInputSink>(buffer);
    }
    if (format == Formats::IDEAENC) return decodeThroughTemporaryFile(*CreateTranscoder(format), *source);
    if (format == Formats::GZIP) return std::make_shared<InflatingInputStream>(source);
    if (format == Formats::PKZIP) return ZipTranscoder::FirstFile(*source);  // unpacked to a temporary file
    throw std::runtime_error("Unsupported decoding format: " + format);
}

OutputStreamPtr KydStreamFactory::CreateOutputEncoder(OutputStreamPtr target, const std::string& format) {
    if (format == Formats::NONE) return target;
    if (format == Formats::DDP) return CreateOutputEncoder(CreateOutputEncoder(target, Formats::AESENC), Formats::GZIP);
    if (isCipher(format)) return cipherStream<EncryptingOutputStream>(target, format);
    if (format == Formats::GZIP) return std::make_shared<DeflatingOutputStream>(target);
    throw std::runtime_error("Unsupported encoding format: " + format);
}

OutputStreamPtr KydStreamFactory::CreateOutputDecoder(OutputStreamPtr target, const std::string& format) {
    if (format == Formats::NONE) return target;
    if (format == Formats::DDP) return CreateOutputDecoder(CreateOutputDecoder(target, Formats::GZIP), Formats::AESENC);
    if (isCipher(format)) return cipherStream<DecryptingOutputStream>(target, format);
    if (format == Formats::GZIP) return std::make_shared<InflatingOutputStream>(target);
    throw std::runtime_error("Unsupported decoding format: " + format);
}

std::shared_ptr<Transcoder> KydStreamFactory::CreateTranscoder(const std::string& format) {
    if (isCipher(format)) {
        const auto c = cipherFor(format);
        return std::make_shared<EncryptionTranscoder>(c.cipher, c.key, c.iv);
    }
    if (format == Formats::GZIP) return std::make_shared<CompressionTranscoder>();
    if (format == Formats::PKZIP) return std::make_shared<ZipTranscoder>();
    if (StoredFormat::IsPacked(format))
        return std::make_shared<PDXTranscoder>(CreateTranscoder(Formats::IDEAENC), CreateTranscoder(Formats::PKZIP));
    throw std::runtime_error("Unsupported format: " + format);
}

}  // namespace Vorm::Fs
