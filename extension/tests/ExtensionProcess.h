#pragma once
// The test extension program, started with its standard handles on pipes and spoken to as the
// web page speaks to an extension: requests go out as chunk envelopes, responses are joined.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/Valdex/COtxValue.h"
#include "util/CCommFd.h"

namespace vormtest {

struct WireStats {
    std::size_t frames = 0;
    std::size_t largestFrame = 0;
    std::size_t pieces = 0;         // envelopes of messages with more than one part
    std::size_t brokenPieces = 0;   // of those, pieces that are not UTF-8 on their own
};

class ExtensionProcess {
public:
    static constexpr std::chrono::seconds Deadline{60};

    ExtensionProcess();
    // Closes the input and waits for the program to end.
    ~ExtensionProcess();
    ExtensionProcess(const ExtensionProcess&) = delete;
    ExtensionProcess& operator=(const ExtensionProcess&) = delete;

    // One message as chunk envelopes with the next envelope id.
    void send(const COtxValue& message);
    void request(const std::string& name, const COtxValue& id,
                 const COtxValue& parameters = COtxValue());
    // Bytes as they are.
    void sendRaw(const std::string& bytes);
    void closeInput();

    // Waits for the first response, at or after index from, that pred accepts; returns its
    // index, or -1 when none came before the deadline.
    long waitFor(const std::function<bool(const COtxValue&)>& pred, std::size_t from = 0);
    // The final ("Success" or "Fail") response of request id; an empty value when none came.
    COtxValue finalResponse(const COtxValue& id);

    std::vector<COtxValue> responses() const;
    WireStats stats() const;
    // True when the program ended: its output and error reached end of file and it is gone.
    bool waitForExit();
    std::string errorText() const;
    pid_t pid() const { return pid_; }

private:
    void readResponses();
    void readErrors(int fd);

    pid_t pid_ = -1;
    std::shared_ptr<VormUtil::CCommFd> input_;
    std::shared_ptr<VormUtil::CCommFd> output_;
    uint32_t counter_ = 0;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<COtxValue> responses_;
    WireStats stats_;
    std::string errorText_;
    bool outputEnded_ = false;
    bool errorEnded_ = false;

    std::thread reader_;
    std::thread errorReader_;
};

}  // namespace vormtest
