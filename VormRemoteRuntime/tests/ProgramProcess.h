#pragma once
// A built program started on three pipes: the test writes its standard input and collects its
// standard output and error as they come.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vormtest {

class ProgramProcess {
public:
    static constexpr std::chrono::seconds Deadline{30};

    // Starts program with the arguments and the test's environment plus the given variables.
    ProgramProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment = {});
    // Closes the input and waits for the end; kills the program only when it does not end in time.
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    void write(const std::string& bytes);
    void closeInput();
    // Whether the input's pipe is full now: the program takes none of it while a write waits.
    bool inputFull();
    // Stops reading the output and closes it once at least count bytes have come, as a reader
    // that has seen enough does (0: at once).
    void closeOutputAfter(std::size_t count);

    // The exit code once the program has ended; -1 when it did not end in time or was killed.
    int waitForExit(std::chrono::milliseconds deadline = Deadline);
    // Waits until the output or the error text contains text (or the stream has ended).
    bool outputContains(const std::string& text, std::chrono::milliseconds deadline = Deadline);
    bool errorContains(const std::string& text, std::chrono::milliseconds deadline = Deadline);
    // Waits until at least count bytes of output have come, or the output has ended.
    std::string outputOf(std::size_t count, std::chrono::milliseconds deadline = Deadline);
    std::string output();
    std::string error();
    pid_t pid() const { return pid_; }

private:
    struct Stream {
        std::string text;
        bool ended = false;
    };
    void collect(int fd, Stream& stream);
    bool waitForText(Stream& stream, const std::string& text, std::chrono::milliseconds deadline);

    pid_t pid_ = -1;
    int exitCode_ = -2;  // -2: not reaped yet
    std::atomic<int> input_{-1};
    std::mutex lock_;
    std::condition_variable changed_;
    Stream output_;
    Stream error_;
    std::atomic<std::size_t> outputLimit_{SIZE_MAX};
    std::thread outputReader_;
    std::thread errorReader_;
};

// A simulated VCI module running the scenario text; started and "ready" when constructed, ended
// when destroyed.
class SimulatedModule {
public:
    SimulatedModule(const std::filesystem::path& folder, const std::string& scenario);
    ProgramProcess& process() { return *process_; }

private:
    std::unique_ptr<ProgramProcess> process_;
};

}  // namespace vormtest
