#pragma once
// The page object of one extension manifest: runs the manifest's program as a child on pipes and
// relays texts unchanged, each page Request as one frame to the child, each frame of the child to
// the page's Response; OnExtensionExit when the child's output ends. A child's answers and its
// exit reach only the page that was connected when it started. The child starts lazily, at
// the first Request after construction or after Initialise. Requests are held for the child and
// written as it reads (ExtensionInput): a Request never waits for the child, and one that would
// hold more than ExtensionInput::HeldLimit bytes for it is refused.
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NativeClient/renderer/ExtensionInput.h"
#include "NativeClient/renderer/JSExtension.h"
#include "outside/Valdex/Valdex.h"
#include "util/CComm.h"
#include "util/CCommBufBinIn.h"

class CustomExtension : public JSExtension {
public:
    // Reads "protocol" (default "V2"), "description", "name", "path", "type" and "parameters"
    // (default none); a missing required key or a wrong type throws the value library's exception.
    explicit CustomExtension(const COtxValue& manifest);
    ~CustomExtension() override;

    void Disconnect() override;
    void Initialise(const std::string& options) override;
    bool Request(std::string text) override;

    // The options that the next child gets, one argument each ("--key" or "--key=value").
    std::vector<std::string> Arguments();
    // The running child's process id, or -1.
    pid_t ChildProcess();

private:
    struct ManifestEntry {
        std::string name, description, protocol, path, type;
        std::vector<std::string> parameters;
    };
    static ManifestEntry ReadManifest(const COtxValue& manifest);
    explicit CustomExtension(ManifestEntry entry);

    void StartProcess();
    void StopProcess();
    void ReadResponse(std::shared_ptr<VormUtil::CComm> channel, std::shared_ptr<VormUtil::CCommBufBinIn> reader,
                      std::shared_ptr<std::atomic<bool>> orphaned, uint64_t page);
    // The program to start: the manifest's path, a relative one taken from the program's folder.
    std::string ProgramPath() const;

    // The link to the running child: its output (channel_) and its input. The reader thread drops
    // both when its read ends; Request and StopProcess take their own references under linkLock_,
    // which is never held while waiting.
    std::shared_ptr<VormUtil::CComm> channel_;
    std::shared_ptr<ExtensionInput> input_;
    bool refusing_ = false;  // the last Request was refused: the next refusal is not logged again
    pid_t child_ = -1;
    std::mutex linkLock_;

    std::thread readerThread_;
    // Set when the reader thread itself drops the last reference (a page call that could not be
    // posted): the object is then destroyed on that thread, which is left detached and touches
    // nothing of it afterwards.
    const std::shared_ptr<std::atomic<bool>> orphaned_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex extensionMutex_;  // serialises Initialise and Request
    const std::string path_;
    const std::string type_;
    const std::vector<std::string> parameters_;
    std::vector<std::string> arguments_;
};
