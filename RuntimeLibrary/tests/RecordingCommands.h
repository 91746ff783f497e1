#pragma once
// A command interface that records the responses sent through it and keeps a registry of
// objects, for controller tests without the framework's workers.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "extension/CommandInterface.h"

namespace vormtest {

class RecordingCommands : public vormextension::CommandInterface {
public:
    struct Response {
        int type;
        std::string name;
        COtxValue id;
        COtxValue value;
    };

    void registerObject(const std::string& name,
                        std::shared_ptr<vormextension::CommandObjectInterface> object) override {
        std::lock_guard<std::mutex> guard(lock_);
        objects_[name] = std::move(object);
    }
    void unregisterObject(const std::string& name) override {
        std::lock_guard<std::mutex> guard(lock_);
        objects_.erase(name);
    }
    std::shared_ptr<vormextension::CommandObjectInterface> getObject(const std::string& name) override {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = objects_.find(name);
        if (it == objects_.end()) throw std::runtime_error("Unknown object: " + name);
        return it->second;
    }
    void pushRequest(const COtxValue&) override { throw std::logic_error("not used"); }
    void sendMessage(const COtxValue&) override { throw std::logic_error("not used"); }
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) override {
        std::lock_guard<std::mutex> guard(lock_);
        responses_.push_back({type, name, id, value});
    }

    bool responsesDelivered(bool flush) override {
        std::lock_guard<std::mutex> guard(lock_);
        return !delivery || delivery(flush, responses_.size());
    }

    std::vector<Response> responses() const {
        std::lock_guard<std::mutex> guard(lock_);
        return responses_;
    }

    // What responsesDelivered answers, from flush and the number of responses sent so far (true
    // when empty); set it before the responses it judges are sent.
    std::function<bool(bool flush, std::size_t sent)> delivery;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<vormextension::CommandObjectInterface>> objects_;
    std::vector<Response> responses_;
};

}  // namespace vormtest
