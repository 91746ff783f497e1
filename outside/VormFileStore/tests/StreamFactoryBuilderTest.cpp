// Producers register by name while they exist.
#include <gtest/gtest.h>

#include "outside/VormFileStore/StreamFactoryBuilder.h"

using namespace Vorm::Fs;

namespace {

// Hands streams back unchanged, because the test never sends data through it. It only has to be a
// distinct type that dynamic_cast can recognise.
class NullFactory : public StreamFactory {
public:
    InputStreamPtr CreateInputEncoder(InputStreamPtr s, const std::string&) override { return s; }
    InputStreamPtr CreateInputDecoder(InputStreamPtr s, const std::string&) override { return s; }
    OutputStreamPtr CreateOutputEncoder(OutputStreamPtr t, const std::string&) override { return t; }
    OutputStreamPtr CreateOutputDecoder(OutputStreamPtr t, const std::string&) override { return t; }
    std::shared_ptr<Transcoder> CreateTranscoder(const std::string&) override { return nullptr; }
};

TEST(StreamFactoryBuilder, FindsProducersByNameWhileTheyExist) {
    auto* builder = StreamFactoryBuilder::getInstance();
    EXPECT_EQ(builder, StreamFactoryBuilder::getInstance());
    {
        // The name is known only for the life of this object, so the block around it matters: the
        // lookup after the block must run once the producer is gone.
        StreamFactoryProducer<NullFactory> producer("TEST-FACTORY");
        EXPECT_EQ(producer.GetName(), "TEST-FACTORY");
        auto a = builder->CreateStreamFactory("TEST-FACTORY");
        auto b = builder->CreateStreamFactory("TEST-FACTORY");
        // The first factory is still held when the second is made, so the comparison below cannot
        // be misled by a reused address.
        EXPECT_NE(dynamic_cast<NullFactory*>(a.get()), nullptr);
        EXPECT_NE(a, b);  // a new factory each time
    }
    try {
        builder->CreateStreamFactory("TEST-FACTORY");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown stream factory: TEST-FACTORY");
    }
}

}  // namespace
