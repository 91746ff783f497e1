#pragma once
// The extension's dispatcher: native methods by request name, held weakly (the first
// registration of a name stays), plus the framework's command objects ("GetVersions"). The queue,
// the four workers and the answers are the framework's RequestWorkers; a request name that is
// not registered fails with "Unknown server request: " + name, one whose method is gone with
// "server request unavailable: " + name. Methods and objects are told of their requests as they
// are read (RequestRead), and of those refused before they are served (RequestDropped).
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "extension/CommandInterface.h"
#include "extension/CommandResponseInterface.h"
#include "extension/NativeMethodInterface.h"
#include "extension/RequestWorkers.h"

namespace kyd {

class KydDispatcher : public vormextension::CommandInterface {
public:
    static constexpr int WorkerCount = 4;

    explicit KydDispatcher(const std::shared_ptr<vormextension::CommandResponseInterface>& responder);
    // Stops the workers and waits for their current requests (unless run by a worker itself).
    ~KydDispatcher() override;

    // Stops the workers and waits for their current requests; queued requests get no answer.
    void shutdown();

    void registerMethod(const std::string& name, const std::shared_ptr<vormextension::NativeMethodInterface>& method);
    void unregisterMethod(const std::string& name);

    void registerObject(const std::string& name,
                        std::shared_ptr<vormextension::CommandObjectInterface> object) override;
    void unregisterObject(const std::string& name) override;
    std::shared_ptr<vormextension::CommandObjectInterface> getObject(const std::string& name) override;
    void pushRequest(const COtxValue& request) override;
    // Reads on the workers: the thread that read a request may serve it.
    void serveRequests(vormextension::RequestSource& source) override;
    void sendMessage(const COtxValue& message) override;
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) override;
    bool responsesDelivered(bool flush) override;

private:
    struct Registry {
        vormextension::RequestWorkers::Method find(const std::string& requestName);
        vormextension::RequestWorkers::ReadEnd noticeRead(const std::string& requestName,
                                                          const COtxValue& parameters);

        std::recursive_mutex lock;
        std::map<std::string, std::weak_ptr<vormextension::NativeMethodInterface>> methods;
        std::map<std::string, std::shared_ptr<vormextension::CommandObjectInterface>> objects;
        std::map<std::string, std::string> objectRequests;  // request name -> object name
    };

    std::shared_ptr<Registry> registry_;
    vormextension::RequestWorkers workers_;
};

}  // namespace kyd
