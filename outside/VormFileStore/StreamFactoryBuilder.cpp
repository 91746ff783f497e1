/*
 * Maps names to stream factory producers and has the one found build a factory. Producers enter
 * the map in their constructor and leave it in their destructor. The map holds plain pointers and
 * owns nothing, so a producer has to outlive each Create call made on it.
 */
#include "outside/VormFileStore/StreamFactoryBuilder.h"

#include <stdexcept>

namespace Vorm::Fs {

StreamFactoryProducerBase::StreamFactoryProducerBase(const std::string& name) : registeredName_(name) {
    StreamFactoryBuilder::getInstance()->Register(name, this);
}

StreamFactoryProducerBase::~StreamFactoryProducerBase() {
    // Uses the stored name because the pure virtual GetName() cannot be called from the base
    // destructor.
    StreamFactoryBuilder::getInstance()->Unregister(registeredName_, this);
}

StreamFactoryBuilder* StreamFactoryBuilder::getInstance() {
    // Made on first use, so producers constructed during static initialisation of any
    // translation unit find it; destroyed after every producer that registered.
    static StreamFactoryBuilder instance;
    return &instance;
}

void StreamFactoryBuilder::Register(const std::string& name, StreamFactoryProducerBase* producer) {
    std::lock_guard<std::mutex> lock(mutex_);
    producers_[name] = producer;
}

void StreamFactoryBuilder::Unregister(const std::string& name, StreamFactoryProducerBase* producer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = producers_.find(name);
    // If B has replaced A under the same name, destroying A leaves B's entry in place.
    if (it != producers_.end() && it->second == producer) producers_.erase(it);
}

std::shared_ptr<StreamFactory> StreamFactoryBuilder::CreateStreamFactory(const std::string& tag) {
    StreamFactoryProducerBase* producer = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = producers_.find(tag);
        if (it != producers_.end()) producer = it->second;
    }
    if (!producer) throw std::runtime_error("Unknown stream factory: " + tag);
    // Runs with mutex_ released, so a Create() that itself uses the builder does not deadlock.
    auto factory = producer->Create();
    if (!factory) throw std::runtime_error("Stream factory " + tag + " made no factory");
    return factory;
}

}  // namespace Vorm::Fs
