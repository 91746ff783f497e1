#pragma once
// End-to-end harness: a built extension program started on pipes with the test's environment
// (plus overrides) and spoken to through the suite's requester, as the web client speaks to it.
// It keeps every message in arrival order and the program's standard error, and reaps the
// program itself for its exit code. Waits end at a generous deadline, never by sleeping. When
// the program's output ends before a message waited for, the harness says on its own standard
// error how the program ended (exit status or signal) and what it wrote on its standard error.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "extension/ExtensionInterfaceImpl.h"
#include "outside/Valdex/COtxValue.h"
#include "util/CComm.h"

namespace vormtest {

class ExtensionHarness {
public:
    static constexpr std::chrono::seconds Deadline{60};

    struct Options {
        std::vector<std::string> arguments;
        // "NAME=value" entries that replace the test's own NAME in the program's environment.
        std::vector<std::string> environment;
        // Told of every frame the program sends, before it is joined (reader thread).
        vormextension::ExtensionInterfaceImpl::FrameObserver frameObserver;
    };

    // Throws "Cannot start " + program.
    explicit ExtensionHarness(const std::string& program, Options options = {});
    // Ends the input and waits for the program (kills it only when it does not end in time).
    ~ExtensionHarness();
    ExtensionHarness(const ExtensionHarness&) = delete;
    ExtensionHarness& operator=(const ExtensionHarness&) = delete;

    // {"request", "id", "parameters"}; an empty parameters value leaves "parameters" out.
    void request(const std::string& name, const COtxValue& id, const COtxValue& parameters = COtxValue());
    // Any message as chunk envelopes with the next envelope id.
    void send(const COtxValue& message);
    // One frame with payload as it is; bytes as they are.
    void sendFrame(const std::string& payload);
    void sendRaw(const std::string& bytes);
    void closeInput();
    // Closes both pipes at once, as a page that goes away: the program's input ends and nothing
    // reads its output any more, also while the frame observer holds the reader. Messages that
    // came before stay; nothing more is sent or read.
    void closeLink();

    // Waits for the first message, at or after index from, that pred accepts; returns its
    // index, or -1 when none came before the deadline or the end of the program's output (told
    // with how the program ended, once).
    long waitFor(const std::function<bool(const COtxValue&)>& pred, std::size_t from = 0);
    // The final answer (isFinalResponse) to request id; an empty value when none came.
    COtxValue finalResponse(const COtxValue& id);
    // Every message of request id so far, and every message so far, in arrival order.
    std::vector<COtxValue> responsesOf(const COtxValue& id) const;
    std::vector<COtxValue> responses() const;

    // The exit code once the program has ended, or -1 when it did not end in time or was ended
    // by a signal.
    int waitForExit(std::chrono::milliseconds deadline = Deadline);
    // The program's standard error once it has ended (or at the deadline).
    std::string errorText();
    // How the program ended ("exit status 3", "signal 11 (Segmentation fault)"), waiting for it
    // up to deadline; "still running" when it did not end in time.
    std::string endText(std::chrono::milliseconds deadline = Deadline);
    pid_t pid() const { return pid_; }

private:
    class Inbox;
    void readErrors(int fd);
    // True once the program has ended and is reaped (status_ holds its wait status).
    bool reap(std::chrono::milliseconds deadline);
    // Tells how the program ended after its output ended before a message waited for.
    void tellEarlyEnd();

    std::string program_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    bool endTold_ = false;
    bool linkClosed_ = false;  // closed here: its end is no early end
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<VormUtil::CComm> channel_;
    std::unique_ptr<vormextension::ExtensionInterfaceImpl> link_;
    std::thread errorReader_;
};

}  // namespace vormtest
