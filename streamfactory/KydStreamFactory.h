#pragma once
// The suite's stream factory, registered with the file store's builder as "VURODED".
#include <memory>
#include <string>

#include "outside/VormFileStore/StreamFactory.h"

namespace Vorm::Fs {

class KydStreamFactory : public StreamFactory {
public:
    InputStreamPtr CreateInputEncoder(InputStreamPtr source, const std::string& format) override;
    InputStreamPtr CreateInputDecoder(InputStreamPtr source, const std::string& format) override;
    OutputStreamPtr CreateOutputEncoder(OutputStreamPtr target, const std::string& format) override;
    OutputStreamPtr CreateOutputDecoder(OutputStreamPtr target, const std::string& format) override;
    std::shared_ptr<Transcoder> CreateTranscoder(const std::string& format) override;
    ~KydStreamFactory() override = default;

    static const std::string& GetComponentName();
    static const std::string& GetComponentVersion();
    static const std::string& GetComponentDate();
};

// The name the producer is registered under.
inline const std::string KydStreamFactoryTag = "VURODED";

}  // namespace Vorm::Fs
