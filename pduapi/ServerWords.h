#pragma once
// What the local server program says on its standard error while the library waits to reach it:
// the program gets the write end of a pipe as its standard error, and each line it writes goes to
// the trace (DPDU) as "launchClient " and the line, so that a server that cannot listen, or a
// program that cannot be run, says why in the library's log at its default flags. Of a flood only
// the first lines are traced; the rest is read and dropped. Read only while PDUConstruct waits;
// once this object is gone, what the program writes is lost, as on /dev/null. The end of the
// pipe is the end of the program: the wait for it stops there.
#include <chrono>
#include <string>

#include "pduapi/Trace.h"
#include "platform/fd/UniqueFd.h"

namespace zorvpdu {

class ServerWords {
public:
    // Longest line traced; the rest of a longer one is dropped.
    static constexpr std::size_t MaxLine = 1000;
    // Lines traced from one program; the rest are read and dropped.
    static constexpr std::size_t MaxLines = 100;

    // Without a pipe the program's standard error stays /dev/null.
    explicit ServerWords(Trace& trace);
    ServerWords(const ServerWords&) = delete;
    ServerWords& operator=(const ServerWords&) = delete;

    // For the program's standard error; -1 when there is no pipe.
    int writeEnd() const { return write_.get(); }
    // After the start: the program holds its copy of the write end, ours is closed so that its
    // end shows. A program that did not start has nothing more to say: what the start wrote
    // (why it cannot be run) is traced at once.
    void started(bool launched);
    // Waits for `pause`, tracing each line as it arrives; when the program's standard error
    // closes (it has ended), traces "launchClient ZORV_EMB ended" once and returns then. Without
    // a program started, or after its end, only waits.
    void relay(std::chrono::milliseconds pause);
    // True once the program has ended (its end is traced), or when none was started.
    bool ended();

private:
    // One read of what the pipe holds; at its end the pipe is closed, the end traced when asked.
    void take(bool traceEnd = true);
    void traceLine(const std::string& line);

    Trace& trace_;
    vorm::platform::UniqueFd read_, write_;
    std::string pending_;  // the start of a line, at most MaxLine bytes of it
    std::size_t traced_ = 0;  // lines traced; MaxLines + 1 once the rest are dropped
};

}  // namespace zorvpdu
