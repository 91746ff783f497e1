#pragma once
// The standard input of one extension child, written on a thread of its own: frames are held in
// order, up to a bound, and written as the child reads them, so that a child that stops reading
// never holds the caller. stop (and destruction) ends the writing at once, whatever the child
// does, and closes the pipe: the child reads the end of its input; frames not yet written are
// dropped.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fd/UniqueFd.h"

class ExtensionInput {
public:
    // Bytes held for the child (frames queued and the one being written) beyond which push refuses.
    static constexpr size_t HeldLimit = 16u * 1024 * 1024;

    // Takes the write end of the child's input pipe and starts the writing thread.
    explicit ExtensionInput(int pipe);
    ~ExtensionInput();
    ExtensionInput(const ExtensionInput&) = delete;
    ExtensionInput& operator=(const ExtensionInput&) = delete;

    // Queues one frame of text: true once it is held, false (nothing held) when it would take the
    // held bytes beyond HeldLimit. Throws the writer's failure ("Remote end closed", "Error: " +
    // code) once a write has failed, and "Not connected" after stop.
    bool push(const std::string& text);
    // Bytes held for the child now.
    size_t held();
    void stop();

private:
    void run();
    // Writes the whole frame unless stop comes first: false then. Throws on a failed write.
    bool writeFrame(const std::string& frame);

    vorm::platform::UniqueFd pipe_;
    vorm::platform::UniqueFd wake_;  // eventfd: stop wakes a write that waits for room
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> frames_;  // the front one is being written
    size_t held_ = 0;
    bool stopping_ = false;
    std::string failure_;
    std::mutex stopLock_;  // two threads that stop at once join the writer once
    std::thread writer_;
};
