#include "NativeClient/renderer/CustomExtension.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "NativeClient/renderer/ExtensionManifest.h"
#include "outside/Skarn/CLog.h"
#include "platform/env/Environment.h"
#include "util/CCommFd.h"
#include "util/FrameFormat.h"
#include "util/SpawnWithPipes.h"

namespace {

std::string text(const COtxValue& value) { return value.ToString().String(); }

// Runs a call that reaches the page; once the object is being destroyed nothing can be posted.
template <typename Call>
void toPage(Call call) {
    try {
        call();
    } catch (const std::exception&) {
    }
}

}  // namespace

CustomExtension::ManifestEntry CustomExtension::ReadManifest(const COtxValue& manifest) {
    ManifestEntry entry;
    entry.protocol = OTX::GetOptionalParameter(manifest, "protocol", COtxString("V2"), OTX::StringType).String();
    entry.description = OTX::GetParameter(manifest, "description", OTX::StringType).String();
    entry.name = OTX::GetParameter(manifest, "name", OTX::StringType).String();
    entry.path = OTX::GetParameter(manifest, "path", OTX::StringType).String();
    entry.type = OTX::GetParameter(manifest, "type", OTX::StringType).String();
    const COtxValue parameters = OTX::GetOptionalParameter(manifest, "parameters", COtxList(), OTX::ListType);
    for (const COtxValue& parameter : parameters.List()) entry.parameters.push_back(text(parameter));
    return entry;
}

CustomExtension::CustomExtension(const COtxValue& manifest) : CustomExtension(ReadManifest(manifest)) {}

CustomExtension::CustomExtension(ManifestEntry entry)
    : JSExtension(entry.name, entry.description, entry.protocol),
      path_(std::move(entry.path)),
      type_(std::move(entry.type)),
      parameters_(std::move(entry.parameters)) {
    VORM_LOG_OBJ(Vorm::logTRACE, "CustomExtension::CustomExtension") << Name();
}

CustomExtension::~CustomExtension() {
    if (readerThread_.get_id() == std::this_thread::get_id()) *orphaned_ = true;
    StopProcess();
}

void CustomExtension::Disconnect() {
    VORM_LOG_OBJ(Vorm::logDEBUG, "CustomExtension::Disconnect") << Name();
    JSExtension::Disconnect();
    StopProcess();
}

std::vector<std::string> CustomExtension::Arguments() {
    std::lock_guard guard(extensionMutex_);
    return arguments_;
}

pid_t CustomExtension::ChildProcess() {
    std::lock_guard guard(linkLock_);
    return child_;
}

void CustomExtension::Initialise(const std::string& optionsText) {
    std::lock_guard guard(extensionMutex_);
    VORM_LOG_OBJ(Vorm::logDEBUG, "CustomExtension::Initialise") << Name();
    StopProcess();
    const COtxValue options = OTX::FromJSON(optionsText);
    // Each passed option is one argument of the child, its value unchanged: nothing in a value
    // can add an option of its own.
    std::vector<std::string> arguments;
    std::string shown;
    if (options.Type() != OTX::MapType) {
        VORM_LOG_OBJ(Vorm::logWARNING, "CustomExtension::Initialise") << Name() << " failed: " << text(options);
    } else {
        for (const auto& [key, value] : options.Map()) {
            const std::string keyText = text(key);
            if (std::find(parameters_.begin(), parameters_.end(), keyText) == parameters_.end()) continue;
            const std::string valueText = text(value);
            std::string argument = "--" + keyText;
            shown += argument;
            if (!valueText.empty()) {
                argument += "=" + valueText;
                shown += "=\"" + valueText + "\"";
            }
            shown += " ";
            arguments.push_back(std::move(argument));
        }
    }
    arguments_ = std::move(arguments);
    VORM_LOG_OBJ(Vorm::logTRACE, "CustomExtension::Initialise") << Name() << ": " << shown;
}

bool CustomExtension::Request(std::string message) {
    std::lock_guard guard(extensionMutex_);
    VORM_LOG_OBJ(Vorm::logTRACE, "CustomExtension::Request") << Name();
    std::shared_ptr<ExtensionInput> input;
    {
        std::lock_guard link(linkLock_);
        input = input_;
    }
    if (!input) {
        StartProcess();
        std::lock_guard link(linkLock_);
        input = input_;
    }
    if (input->push(std::move(message))) {
        refusing_ = false;
        return true;
    }
    if (!refusing_)
        VORM_LOG_OBJ(Vorm::logWARNING, "CustomExtension::Request")
            << Name() << ": request refused: the extension has not read the " << input->held()
            << " bytes held for it";
    refusing_ = true;
    return false;
}

std::string CustomExtension::ProgramPath() const {
    std::string program = vorm::platform::normalisePath(path_);
    if (!program.empty() && program.front() != '/') program = GetExecutableDirectory() + "/" + program;
    return program;
}

void CustomExtension::StartProcess() {
    VORM_LOG_OBJ(Vorm::logDEBUG, "CustomExtension::StartProcess") << Name();
    if (type_ != "stdio") throw std::runtime_error("Interface " + type_ + " not supported");
    int input = -1, output = -1;
    pid_t process = -1;
    // The child's errors go to /dev/null: a closed pipe there would end it at its first error line.
    if (!VormUtil::spawnWithPipes(ProgramPath(), arguments_, input, output, process))
        throw std::runtime_error("Failed to launch " + path_);
    // The channel reads the child's output; its input is written by an ExtensionInput of its own,
    // which reads the output only once the page's reading has ended (a copy of its own).
    const int outputCopy = ::fcntl(output, F_DUPFD_CLOEXEC, 0);
    if (outputCopy < 0) {
        ::close(input);
        ::close(output);
        throw std::runtime_error("Failed to launch " + path_);
    }
    auto channel = std::make_shared<VormUtil::CCommFd>(output, -1);
    channel->connect();
    auto writer = std::make_shared<ExtensionInput>(input, outputCopy, Name());
    auto reader = std::make_shared<VormUtil::CCommBufBinIn>(channel, VormUtil::FrameBufferCapacity);
    if (readerThread_.joinable()) readerThread_.join();
    {
        std::lock_guard link(linkLock_);
        channel_ = channel;
        input_ = std::move(writer);
        child_ = process;
    }
    readerThread_ = std::thread(&CustomExtension::ReadResponse, this, std::move(channel), std::move(reader), orphaned_,
                                ConnectedPage());
}

void CustomExtension::StopProcess() {
    VORM_LOG_OBJ(Vorm::logDEBUG, "CustomExtension::StopProcess") << Name();
    std::shared_ptr<VormUtil::CComm> channel;
    std::shared_ptr<ExtensionInput> input;
    {
        std::lock_guard link(linkLock_);
        channel = channel_;
        input = input_;
    }
    // Ends the reader's wait; the page hears nothing more of this child.
    if (channel) {
        try {
            channel->disconnect();
        } catch (const std::exception&) {
        }
    }
    if (readerThread_.joinable()) {
        // Destroyed by the reader thread itself: it ends on its own once the page call returns.
        if (readerThread_.get_id() == std::this_thread::get_id())
            readerThread_.detach();
        else
            readerThread_.join();
    }
    // What the page's requests left held is still written, then the child's input ends; the
    // child ends by itself. Nothing here waits for it.
    if (input) input->finish();
    std::lock_guard link(linkLock_);
    channel_.reset();
    input_.reset();
    child_ = -1;
}

void CustomExtension::ReadResponse(std::shared_ptr<VormUtil::CComm> channel,
                                   std::shared_ptr<VormUtil::CCommBufBinIn> reader,
                                   std::shared_ptr<std::atomic<bool>> orphaned, uint64_t page) {
    VORM_LOG_OBJ(Vorm::logDEBUG, "CustomExtension::ReadResponse") << Name() << " reading";
    try {
        for (;;) {
            reader->readFrame();
            std::string frame(reinterpret_cast<const char*>(reader->readPtr()),
                              static_cast<size_t>(reader->writePtr() - reader->readPtr()));
            toPage([&] { ResponseTo(page, frame); });
            if (*orphaned) return;
        }
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logWARNING, "CustomExtension::ReadResponse") << Name() << ":" << e.what();
    }
    std::shared_ptr<ExtensionInput> input;
    {
        std::lock_guard link(linkLock_);
        if (channel_ == channel) {
            channel_.reset();
            input = std::move(input_);
            child_ = -1;
        }
    }
    // The child's input ends once what is held for it is written.
    if (input) input->finish();
    input.reset();
    reader.reset();
    channel.reset();
    toPage([this, page] { ExitTo(page); });
    if (*orphaned) return;
    VORM_LOG_OBJ(Vorm::logDEBUG, "CustomExtension::ReadResponse") << Name() << " done";
}
