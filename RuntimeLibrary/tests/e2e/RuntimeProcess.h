#pragma once
// The built VormRuntime, started on pipes with its own temp folder and spoken to as the web
// client speaks to an extension.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "RuntimeLibrary/tools/ExtensionLink.h"
#include "platform/Valdex/COtxValue.h"

namespace vormtest {

class RuntimeProcess {
public:
    static constexpr std::chrono::seconds Deadline{60};

    // Starts program with the arguments; TEMP, TMP and TMPDIR name tempFolder.
    RuntimeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& tempFolder,
                   const std::string& program = VORM_RUNTIME_PROGRAM);
    // Ends the input, waits for the program (kills it only when it does not end in time).
    ~RuntimeProcess();
    RuntimeProcess(const RuntimeProcess&) = delete;
    RuntimeProcess& operator=(const RuntimeProcess&) = delete;

    void request(const std::string& name, long long id, const COtxValue& parameters = COtxValue());
    void sendFrame(const std::string& payload);
    void closeInput();

    // The final response of request id ("Success" or "Fail"); empty when none came in time.
    COtxValue finalResponse(long long id);
    // Shorthands of the final response: its "type" and its "value".
    std::string finalType(long long id);
    COtxValue finalValue(long long id);
    // Every response of request id in arrival order, so far.
    std::vector<COtxValue> responsesOf(long long id) const;
    std::vector<COtxValue> responses() const;
    // Frames received so far whose bytes were not UTF-8.
    std::size_t framesNotUtf8() const { return link_->framesNotUtf8(); }

    // The exit code once the program has ended, or -1 when it did not end in time (or was
    // ended by a signal).
    int waitForExit(std::chrono::milliseconds deadline = Deadline);
    std::string errorText();

private:
    void readResponses();
    void readErrors(int fd);

    pid_t pid_ = -1;
    int exitCode_ = -2;  // -2: not reaped yet
    std::unique_ptr<vormtools::ExtensionLink> link_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<COtxValue> responses_;
    std::string errors_;
    bool outputEnded_ = false;
    bool errorEnded_ = false;
    std::thread reader_;
    std::thread errorReader_;
};

// A copy of the built program in folder, optionally with a "UnitSpec.xml" beside it.
std::filesystem::path copyRuntime(const std::filesystem::path& folder, bool withUnitSpec);

// What a shell command printed on its standard output, and its exit code (-1 when it could not
// run or was ended by a signal).
struct ShellResult {
    int status = -1;
    std::string output;
};
ShellResult runShell(const std::string& command);

}  // namespace vormtest
