// Page-to-extension round trips (the page's Request to its Response) through the real window of
// VormNativeClient and the real VormRuntime, small and 1 MiB requests, beside the same exchange
// done directly on the runtime's pipes (the limit), and the page's time inside Request calls that
// hand over 1 MiB of text, to the runtime and to VormHost. The page measures its own times with
// performance.now() and logs them; they are reported as manual times. Needs a display: without
// one the program runs itself again under xvfb-run. Its temp folder goes once every process of
// the client has ended.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchMain.h"
#include "extension/ExtensionInterfaceImpl.h"
#include "extension/ResponseQueue.h"
#include "outside/Valdex/Valdex.h"
#include "platform/process/Process.h"

namespace fs = std::filesystem;

namespace {

// This is used twice: as the padding of the pipe benchmarks and, through the text replacement in
// benchPage, as LARGE in the script. Both sides therefore carry the same 1048576 characters.
constexpr std::size_t LargeBytes = 1 << 20;
// The count goes into the page script and is also the fixed iteration count of the matching
// benchmark, so 20 samples meet 20 iterations and each sample is used once. The batch sizes 30 and
// 4 are literals in the script.
constexpr int SmallBatches = 20;  // of 30 round trips each
constexpr int LargeBatches = 10;  // of 4 round trips each
constexpr int RequestCalls = 20;  // of each kind, 1 MiB of text each

// Builds the message that the script's link.call makes for the same request. The letter x needs no
// escaping in JSON, so the text for LargeBytes is exactly 1048576 bytes longer than the text for
// 0.
COtxValue request(long long id, std::size_t padding) {
    return COtxMap(
        OTX::ValueMap{{COtxString("request"), COtxString("GetVersions")},
                      {COtxString("id"), COtxInt(id, 2)},
                      {COtxString("parameters"),
                       COtxMap(OTX::ValueMap{{COtxString("padding"), COtxString(std::string(padding, 'x'))}})}});
}

// The runtime on its pipes, spoken to as the page speaks to it, through the suite's requester.
class RuntimeLink {
public:
    // queue_ is declared before link_, so it exists when start receives it. Members are destroyed
    // in reverse order, so link_ goes first while its queue is still held. Swapping the two
    // declarations would break both.
    RuntimeLink() : link_(vormextension::ExtensionInterfaceImpl::start(queue_, VORM_RUNTIME, {})) {}

    // One request and its response.
    void roundTrip(const COtxValue& message) {
        // The next response in the queue is taken as the answer without comparing ids, so no other
        // request may be outstanding. This is also why pipeRoundTrip can send one message with id
        // 1 again and again.
        link_->sendMessage(message);
        COtxValue response;
        if (!queue_->pop(response, std::chrono::minutes(2))) throw std::runtime_error("no response from VormRuntime");
    }

private:
    std::shared_ptr<vormextension::ResponseQueue> queue_ = std::make_shared<vormextension::ResponseQueue>();
    std::unique_ptr<vormextension::ExtensionInterfaceImpl> link_;
};

// The benchmark library may call this several times while it looks for an iteration count, and
// each call starts its own runtime. The start and the warm-up trip stay outside the timed loop.
void pipeRoundTrip(benchmark::State& state, std::size_t padding) {
    RuntimeLink link;
    const COtxValue message = request(1, padding);
    // Throughput counts the request's JSON text and leaves out the response. main computes the
    // sizes for the page benchmarks in the same way, so the rates can be compared.
    const std::size_t bytes = message.ToJSON().String().size();
    link.roundTrip(message);  // the program's start is not measured
    for (auto _ : state) link.roundTrip(message);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Runs no round trip itself: it replays times that the page has already measured, one per
// iteration. The list must not be empty, because its size is a divisor. measureThroughThePage
// creates a key only together with its first sample, so for a missing kind page.at throws before
// this is reached.
void pageRoundTrip(benchmark::State& state, const std::vector<double>& seconds, std::size_t bytes) {
    std::size_t i = 0;
    // The index wraps if there are more iterations than samples: with 10 samples, iteration 10
    // uses sample 0 again.
    for (auto _ : state) state.SetIterationTime(seconds[i++ % seconds.size()]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A file that is missing or cannot be opened gives an empty string instead of an error. Both
// callers rely on it: the log may not exist yet, and many entries of /proc have no readable
// environ.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a program that reads it is started.
    std::ofstream(file, std::ios::binary) << text;
}

std::string benchPage() {
    // The script first runs warm-up batches (2 of 20 small trips, later 1 of 3 large ones) whose
    // samples the callbacks ignore. A sample is milliseconds / size / 1000, in seconds: 30 trips
    // in 60 ms give 0.002. In requestCalls the clock starts after an envelope is built, so
    // JSON.stringify is not counted. The raw string ends at the first closing parenthesis followed
    // by a double quote, so the script must not contain that pair.
    std::string page = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Round trips</title>
<script src="vorm-extension.js"></script></head><body style="font-family:DejaVu Sans">
<h2>Page to VormRuntime round trips</h2><pre id="out"></pre><script>
var link = new VormExtension.Link(Runtime);
// The page's clock is coarse: each sample is the mean of a batch of sequential round trips.
function batches(count, size, padding, done) {
  var samples = [], parameters = {padding: "x".repeat(padding)};
  (function batch() {
    if (samples.length === count) { done(samples); return; }
    var left = size, start = performance.now();
    (function next() {
      if (left-- === 0) { samples.push((performance.now() - start) / size / 1000); batch(); return; }
      link.call("GetVersions", parameters).then(next, function (m) {
        console.log("RESULT failed " + JSON.stringify(m) + " END");
      });
    })();
  })();
}
// The page's time in Request calls that hand over about 1 MiB of text: VormHost's one call (it
// answers at once) against the two envelopes of the same message to the runtime, each request
// answered before the next.
function requestCalls(count, done) {
  var padding = "x".repeat(LARGE - 200), host = [], custom = [];
  var hostText = JSON.stringify({id: "h", request: "GetVersions", parameters: {padding: padding}});
  VormHost.Response = function () {};
  (function next(i) {
    if (i === count) { done({host: host, custom: custom}); return; }
    var start = performance.now();
    VormHost.Request(hostText);
    host.push((performance.now() - start) / 1000);
    var id = 1000000 + i, text = JSON.stringify({request: "GetVersions", id: id, parameters: {padding: padding}});
    var half = text.length >> 1, spent = 0;
    link.pending[id] = function (m) { if (m.type === "Success" || m.type === "Fail") next(i + 1); };
    [text.slice(0, half), text.slice(half)].forEach(function (data, part) {
      var envelope = JSON.stringify({id: id, part: part + 1, totalParts: 2, data: data});
      var start = performance.now();
      Runtime.Request(envelope);
      spent += performance.now() - start;
    });
    custom.push(spent / 1000);
  })(0);
}
batches(2, 20, 0, function () {
  batches(SMALL_BATCHES, 30, 0, function (small) {
    batches(1, 3, LARGE, function () {
      batches(LARGE_BATCHES, 4, LARGE, function (large) {
        requestCalls(CALLS, function (calls) {
          document.getElementById("out").textContent = "done";
          console.log("RESULT bench " + JSON.stringify({small: small, large: large, hostCall: calls.host,
                                                         customCall: calls.custom}) + " END");
        });
      });
    });
  });
});
</script></body></html>)";
    // LARGE_BATCHES has to be replaced before LARGE, which is its prefix; the other way round the
    // script would contain 1048576_BATCHES. Done in this order, the call becomes batches(10, 4,
    // 1048576, ...). The search goes on behind the inserted value, and a placeholder name is
    // replaced wherever it occurs in the page.
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"SMALL_BATCHES", std::to_string(SmallBatches)},
          {"LARGE_BATCHES", std::to_string(LargeBatches)},
          {"CALLS", std::to_string(RequestCalls)},
          {"LARGE", std::to_string(LargeBytes)}})
        for (size_t at = page.find(name); at != std::string::npos; at = page.find(name, at + value.size()))
            page.replace(at, name.size(), value);
    return page;
}

// Waits (up to a minute) until no process runs with home as its HOME: the client, its page and
// network processes and the runtimes.
bool waitUntilEnded(const fs::path& home) {
    const std::string mark = "HOME=" + home.string();
    // /proc shows the environment a process was started with. The setenv calls of this program
    // therefore don't make it match its own mark, while programs it starts afterwards do match.
    const auto running = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string environment = readFile(entry.path() / "environ");
            // Entries are separated by zero bytes. For "A=1", zero, "HOME=/x", zero the entries
            // are at 0 to 3 and 4 to 11. An entry without a final zero byte ends at the size of
            // the text.
            for (size_t at = 0, end; at < environment.size(); at = end + 1) {
                end = std::min(environment.find('\0', at), environment.size());
                // The whole entry has to equal the mark, so a HOME in a subfolder of home, or a
                // variable whose name merely ends in HOME, does not count.
                if (environment.compare(at, end - at, mark) == 0) return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (running()) {
        // The deadline is looked at only after a scan has found a process, so false means that one
        // was still running in the last scan.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Runs the page in a private copy of the program with a manifest naming the runtime; returns
// the page's round-trip times by size.
std::map<std::string, std::vector<double>> measureThroughThePage(const fs::path& work) {
    // A folder left by an earlier process with the same id would make the copies and links below
    // fail, so it goes first.
    fs::remove_all(work);
    const fs::path install = work / "install", home = work / "home";
    fs::create_directories(install);
    fs::create_directories(home);
    // These are set in this process and inherited by the client and by the runtimes that
    // pipeRoundTrip starts later. They must be set before the first program starts, since
    // waitUntilEnded recognises the programs by this HOME.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR", "TEMP", "TMP",
                             "APPDATA", "PROGRAMDATA", "USERPROFILE"})
        ::setenv(name, home.c_str(), 1);
    const fs::path registry = home / "registry.reg";
    writeFile(registry,
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081]\n"
              "\"Settings\"=\"vorm-developer-test\"\n");
    ::setenv("VORM_REGISTRY", registry.c_str(), 1);

    const fs::path built = VORM_NATIVE_CLIENT;
    // The program is copied and its two neighbour folders are linked, so the manifest can lie
    // beside the program without writing into the build folder. Removing the work folder later
    // deletes the links, not their targets.
    fs::copy_file(built, install / "VormNativeClient");
    fs::create_directory_symlink(built.parent_path() / "VormNativeClient-render", install / "VormNativeClient-render");
    fs::create_directory_symlink(built.parent_path() / "resources", install / "resources");
    // The script uses an object called Runtime, the name given here. The runtime's path goes into
    // the JSON unescaped, so it must not contain a quote or a backslash.
    writeFile(install / "Runtime.json",
              std::string(R"({"name": "Runtime", "description": "Sequence runtime", "path": ")") + VORM_RUNTIME +
                  R"(", "type": "stdio", "parameters": []})");
    // The page loads vorm-extension.js by a relative address, so both files have to be in one
    // folder.
    writeFile(work / "page" / "bench.html", benchPage());
    fs::copy_file(VORM_NC_WWW "/vorm-extension.js", work / "page" / "vorm-extension.js");

    vorm::platform::ChildProcess client;
    const std::string program = (install / "VormNativeClient").string();
    vorm::platform::SpawnOptions options;
    // The exit status is collected by the waitpid below, so nothing else may reap this child.
    options.reapedByCaller = true;
    if (!vorm::platform::spawnProgram(
            program, {program, "--url=file://" + (work / "page" / "bench.html").string(), "--windowsize=600,400"},
            client, vorm::platform::ChildStreams::Discarded, options))
        throw std::runtime_error("cannot start VormNativeClient");
    // The page's results come back through its console lines, which are looked for in this log.
    const fs::path log = home / "Harlund/Vorm/NativeClient/browser.log";
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = readFile(log);
        const size_t at = text.find("RESULT bench ");
        // The end mark is searched for from the start mark on. A line that is only partly written
        // has no END yet and is left for the next round.
        const size_t end = at == std::string::npos ? at : text.find(" END", at);
        if (end != std::string::npos) {
            // 13 is the length of "RESULT bench " with its last space, so what remains is the JSON
            // object up to the space before END.
            result = text.substr(at + 13, end - at - 13);
            break;
        }
        // Leaves result empty, as running out of the five minutes does. Both are reported further
        // down, after the client has been stopped.
        if (text.find("RESULT failed") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ::kill(client.pid, SIGTERM);
    // The client's page process and the runtime end after it and write their logs until then.
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; another error ends the loop.
    while (::waitpid(client.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // This comes before the check of the result so that the logs named in either message are no
    // longer being written. Both exceptions leave the work folder in place for inspection.
    if (!waitUntilEnded(home))
        throw std::runtime_error("processes of the client still run after a minute; see " + work.string());
    if (result.empty())
        throw std::runtime_error("the page reported no round trips; see the logs in " + log.parent_path().string());
    std::map<std::string, std::vector<double>> times;
    const COtxValue value = OTX::FromJSON(result);
    // The names must be the keys of the object the script logs; they are also the keys main looks
    // up.
    for (const char* size : {"small", "large", "hostCall", "customCall"}) {
        const COtxValue samples = OTX::GetParameter(value, size, OTX::ListType);
        for (const COtxValue& t : samples.List()) times[size].push_back(std::stod(t.ToString().String()));
    }
    return times;
}

// The console report, keeping each run's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        // function_name is the name given to RegisterBenchmark, without the suffixes for
        // iterations and manual time that the printed name has, so main can look it up unchanged.
        // If several runs share a name, the last one stays.
        for (const Run& run : runs) seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The benchmarks registered in main all use microseconds. The ratios and the "us" in the
    // printed lines depend on that.
    std::map<std::string, double> seconds;  // in the runs' time unit
};

}  // namespace

int main(int argc, char** argv) {
    vorm::platform::ignoreSigpipe();
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. The marker variable survives the exec, so a second start
    // that still finds no display goes on instead of starting xvfb-run again without end.
    if ((!display || !*display) && !std::getenv("VORM_BENCH_UNDER_XVFB")) {
        ::setenv("VORM_BENCH_UNDER_XVFB", "1", 1);
        // The new command is xvfb-run -a followed by this program's own name and arguments, so
        // benchmark flags are kept. With -a, xvfb-run looks for a free display number.
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("xvfb-run", args.data());
        // Reached only if execvp failed, for example because xvfb-run is not installed.
        std::perror("xvfb-run");
        return 1;
    }
    vormtest::isolateUntilExit();
    // The folder of the client's copy and of the home of every program started here, the
    // runtimes on pipes included.
    const fs::path work = fs::temp_directory_path() / ("vorm-nc-bench-" + std::to_string(::getpid()));
    // The client runs once here, whatever benchmarks a filter selects later. The lambdas below
    // hold page and the sizes by reference, so these must live until RunSpecifiedBenchmarks has
    // returned.
    const auto page = measureThroughThePage(work);
    const std::size_t smallBytes = request(1, 0).ToJSON().String().size();
    const std::size_t largeBytes = request(1, LargeBytes).ToJSON().String().size();
    benchmark::RegisterBenchmark("PageRoundTrip/small",
                                 [&](benchmark::State& s) { pageRoundTrip(s, page.at("small"), smallBytes); })
        ->UseManualTime()
        ->Iterations(SmallBatches)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PageRoundTrip/1MiB",
                                 [&](benchmark::State& s) { pageRoundTrip(s, page.at("large"), largeBytes); })
        ->UseManualTime()
        ->Iterations(LargeBatches)
        ->Unit(benchmark::kMicrosecond);
    // The render thread's time in Request for 1 MiB of text: the runtime's page object against
    // VormHost's, which converts the same text.
    benchmark::RegisterBenchmark("PageRequestCall/1MiB/VormHost",
                                 [&](benchmark::State& s) { pageRoundTrip(s, page.at("hostCall"), LargeBytes); })
        ->UseManualTime()
        ->Iterations(RequestCalls)
        ->Unit(benchmark::kMicrosecond);
    // LargeBytes is a nominal size here: the script sends LARGE - 200 characters of padding plus
    // the JSON around them.
    benchmark::RegisterBenchmark("PageRequestCall/1MiB/Runtime",
                                 [&](benchmark::State& s) { pageRoundTrip(s, page.at("customCall"), LargeBytes); })
        ->UseManualTime()
        ->Iterations(RequestCalls)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PipeRoundTrip/small", [](benchmark::State& s) {
        pipeRoundTrip(s, 0);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PipeRoundTrip/1MiB", [](benchmark::State& s) {
        pipeRoundTrip(s, LargeBytes);
    })->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The runtimes started on pipes inherited the same HOME, so this second wait covers them.
    // Deleting earlier could take the folder from under a program that still writes there.
    if (!waitUntilEnded(work / "home")) {
        std::fprintf(stderr, "programs of the benchmark still run after a minute; %s stays\n", work.c_str());
        return 1;
    }
    fs::remove_all(work);
    // A benchmark that was filtered out has no entry, and operator[] then gives 0. The tests for
    // values above 0 skip its line and avoid a division by zero.
    const double hostCall = reporter.seconds["PageRequestCall/1MiB/VormHost"];
    const double customCall = reporter.seconds["PageRequestCall/1MiB/Runtime"];
    if (hostCall > 0 && customCall > 0)
        std::printf("request call 1MiB: runtime %.1f us, VormHost %.1f us, runtime / VormHost = %.2f\n", customCall,
                    hostCall, customCall / hostCall);
    // The two sizes complete the registered names, so renaming a benchmark means changing them
    // here too. With 900 us for the page and 300 us for the pipes the ratio printed is 3.00.
    for (const char* size : {"small", "1MiB"}) {
        const double page = reporter.seconds["PageRoundTrip/" + std::string(size)];
        const double pipes = reporter.seconds["PipeRoundTrip/" + std::string(size)];
        if (page > 0 && pipes > 0)
            std::printf("round trip %s: page %.1f us, pipes %.1f us, page / pipes = %.2f\n", size, page, pipes,
                        page / pipes);
    }
    return 0;
}
