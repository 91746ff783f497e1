#pragma once
// The standard input of one extension child, written on a thread of its own. Each request's text
// is held as the page gave it (moved in, never copied) and written as one frame, in order, as the
// child reads, up to a bound of bytes held: a child that stops reading never holds the caller.
// A frame goes into the pipe in one write, and only once the pipe has room for all of it (the
// pipe grows for large frames): whatever ends this process, even a crash, the child reads whole
// frames and then the end of its input, never part of a frame. Only a frame larger than the
// system lets a pipe grow is written in parts, with a log line.
// finish ends the link without holding its caller either: what is held is still written in order
// while the child reads, and only then does the child's input close. Meanwhile the child's output
// is read and dropped, so that its answers never stop it. A finishing child that takes no byte for
// DrainLimit loses the requests not yet written, with a log line saying how many. The thread ends
// when all is written (the child's output is then read for DrainLimit more, or to its end) or
// when the child has gone; the process's exit waits for it (waitForAll), at most ExitLimit.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class ExtensionInput {
public:
    // Bytes held for the child (frames queued and the one being written) beyond which push refuses.
    static constexpr size_t HeldLimit = 16u * 1024 * 1024;
    // How long a finishing link waits for a child that takes no input, and for its last answers.
    static constexpr std::chrono::seconds DrainLimit{5};
    // How long the process's exit waits for its links: what is not written by then is dropped,
    // with a log line. Shorter than the engine's 10 s bound on a page process whose browser has gone.
    static constexpr std::chrono::seconds ExitLimit{8};

    // Takes the write end of the child's input pipe and a read end of its output (read only once
    // the link is finishing); name is the extension's, for the log. Starts the writing thread.
    ExtensionInput(int pipe, int output, std::string name);
    ~ExtensionInput();  // finish
    ExtensionInput(const ExtensionInput&) = delete;
    ExtensionInput& operator=(const ExtensionInput&) = delete;

    // Holds text as one frame: true once it is held, false (text untouched) when it would take the
    // held bytes beyond HeldLimit. Throws the writer's failure ("Remote end closed", "Error: " +
    // code) once a write has failed, and "Not connected" after finish.
    bool push(std::string&& text);
    // Bytes held for the child now.
    size_t held() const;
    // Ends the link as the header says; returns at once. Once is enough; later calls do nothing.
    void finish();

    // Finishes every link of the process and waits until their writing threads have ended, which
    // they do within ExitLimit.
    static void waitForAll();

    struct State;

private:
    std::shared_ptr<State> state_;
};
