#pragma once
// Producers of stream factories register themselves by name when they are constructed (usually
// as static objects of a plug-in); the builder finds them by that name.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "outside/VormFileStore/StreamFactory.h"

namespace Vorm::Fs {

class StreamFactoryProducerBase {
public:
    // Registers this producer under name; a later producer of the same name replaces it.
    explicit StreamFactoryProducerBase(const std::string& name);
    virtual ~StreamFactoryProducerBase();  // unregisters
    StreamFactoryProducerBase(const StreamFactoryProducerBase&) = delete;
    StreamFactoryProducerBase& operator=(const StreamFactoryProducerBase&) = delete;

    virtual std::string GetName() const = 0;
    virtual std::shared_ptr<StreamFactory> Create() = 0;

private:
    std::string registeredName_;
};

// A producer that makes a new T for every Create.
template <class T>
class StreamFactoryProducer : public StreamFactoryProducerBase {
public:
    explicit StreamFactoryProducer(const std::string& name) : StreamFactoryProducerBase(name), name_(name) {}
    std::string GetName() const override { return name_; }
    std::shared_ptr<StreamFactory> Create() override { return std::make_shared<T>(); }

private:
    std::string name_;
};

class StreamFactoryBuilder {
public:
    static StreamFactoryBuilder* getInstance();

    // The factory of the producer registered under tag; throws std::runtime_error
    // "Unknown stream factory: " + tag when none is.
    std::shared_ptr<StreamFactory> CreateStreamFactory(const std::string& tag);

    void Register(const std::string& name, StreamFactoryProducerBase* producer);
    void Unregister(const std::string& name, StreamFactoryProducerBase* producer);

private:
    StreamFactoryBuilder() = default;
    std::mutex mutex_;
    std::map<std::string, StreamFactoryProducerBase*> producers_;
};

}  // namespace Vorm::Fs
