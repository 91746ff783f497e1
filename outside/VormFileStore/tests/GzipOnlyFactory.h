/*
 * Lets tests see which formats reach the factory: the input decoder and output encoder record the
 * format and, for GZIP, wrap the given stream to inflate or deflate, while the other three
 * creators throw without recording.
 */
#pragma once
// A stream factory for the file-store tests that knows only "GZIP" and notes every format it is
// asked for.
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/VormFileStore/CompressionStreams.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactory.h"

namespace fstest {

class GzipOnlyFactory : public Vorm::Fs::StreamFactory {
public:
    Vorm::Fs::InputStreamPtr CreateInputEncoder(Vorm::Fs::InputStreamPtr, const std::string& f) override { refuse(f); }
    Vorm::Fs::InputStreamPtr CreateInputDecoder(Vorm::Fs::InputStreamPtr s, const std::string& f) override {
        note(f);
        return std::make_shared<Vorm::Fs::InflatingInputStream>(s);
    }
    Vorm::Fs::OutputStreamPtr CreateOutputEncoder(Vorm::Fs::OutputStreamPtr t, const std::string& f) override {
        note(f);
        return std::make_shared<Vorm::Fs::DeflatingOutputStream>(t);
    }
    Vorm::Fs::OutputStreamPtr CreateOutputDecoder(Vorm::Fs::OutputStreamPtr, const std::string& f) override {
        refuse(f);
    }
    std::shared_ptr<Vorm::Fs::Transcoder> CreateTranscoder(const std::string& f) override { refuse(f); }
    std::vector<std::string> asked;

private:
    // Records before checking, so a refused format such as "ENC:ZIP" also ends up in the list.
    void note(const std::string& f) {
        asked.push_back(f);
        if (f != Vorm::Fs::Formats::GZIP) refuse(f);
    }
    // Marked noreturn because overrides with a return type end in this call and have no return
    // statement.
    [[noreturn]] void refuse(const std::string& f) { throw std::runtime_error("Unsupported format: " + f); }
};

}  // namespace fstest
