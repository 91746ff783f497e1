#include "extension/tests/ExtensionProcess.h"

#include <csignal>
#include <stdexcept>
#include <unistd.h>

#include "extension/Chunker.h"
#include "extension/DechunkingSupport.h"
#include "extension/tests/WireCheck.h"
#include "platform/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"
#include "util/CCommBufBinIn.h"
#include "util/SpawnWithPipes.h"

namespace vormtest {

namespace {

struct Joiner : vormextension::DechunkingSupport {};

}  // namespace

ExtensionProcess::ExtensionProcess() {
    int in = -1, out = -1, err = -1;
    if (!VormUtil::spawnWithPipes(VORM_TEST_EXTENSION, "", in, out, err, pid_)) {
        throw std::runtime_error("Cannot start the test extension");
    }
    input_ = std::make_shared<VormUtil::CCommFd>(-1, in);
    output_ = std::make_shared<VormUtil::CCommFd>(out, -1);
    input_->connect();
    output_->connect();
    reader_ = std::thread([this] { readResponses(); });
    errorReader_ = std::thread([this, err] { readErrors(err); });
}

ExtensionProcess::~ExtensionProcess() {
    closeInput();
    if (!waitForExit() && pid_ > 0) ::kill(pid_, SIGKILL);  // our own child, gone astray
    reader_.join();
    errorReader_.join();
}

void ExtensionProcess::send(const COtxValue& message) {
    const COtxValue text = message.ToJSON();
    vormextension::Chunker chunker(++counter_, text, vormextension::MaxChunkSize);
    chunker.writeTo(input_);
}

void ExtensionProcess::request(const std::string& name, const COtxValue& id,
                               const COtxValue& parameters) {
    send(requestMessage(name, id, parameters));
}

void ExtensionProcess::sendRaw(const std::string& bytes) {
    input_->writeAll(static_cast<uint32_t>(bytes.size()), bytes.data());
}

void ExtensionProcess::closeInput() {
    if (input_->isConnected()) input_->disconnect();
}

long ExtensionProcess::waitFor(const std::function<bool(const COtxValue&)>& pred, std::size_t from) {
    std::unique_lock lock(lock_);
    long found = -1;
    changed_.wait_for(lock, Deadline, [&] {
        for (std::size_t i = from; i < responses_.size(); ++i) {
            if (pred(responses_[i])) {
                found = static_cast<long>(i);
                return true;
            }
        }
        return outputEnded_;
    });
    return found;
}

COtxValue ExtensionProcess::finalResponse(const COtxValue& id) {
    const long i = waitFor([&](const COtxValue& r) {
        const std::string type = OTX::GetParameter(r, "type", OTX::StringType).String();
        return OTX::GetParameter(r, "id", OTX::EmptyType) == id &&
               (type == "Success" || type == "Fail");
    });
    if (i < 0) return COtxValue();
    std::lock_guard lock(lock_);
    return responses_[static_cast<std::size_t>(i)];
}

std::vector<COtxValue> ExtensionProcess::responses() const {
    std::lock_guard lock(lock_);
    return responses_;
}

WireStats ExtensionProcess::stats() const {
    std::lock_guard lock(lock_);
    return stats_;
}

bool ExtensionProcess::waitForExit() {
    {
        std::unique_lock lock(lock_);
        if (!changed_.wait_for(lock, Deadline, [this] { return outputEnded_ && errorEnded_; })) {
            return false;
        }
    }
    // The program closed both pipes by ending; it is reaped in the background.
    return vormtest::waitFor([this] { return ::kill(pid_, 0) != 0; }, Deadline);
}

std::string ExtensionProcess::errorText() const {
    std::lock_guard lock(lock_);
    return errorText_;
}

void ExtensionProcess::readResponses() {
    Joiner joiner;
    VormUtil::CCommBufBinIn reader(output_, VormUtil::FrameBufferCapacity);
    try {
        for (;;) {
            reader.readFrame();
            const std::string text(reinterpret_cast<const char*>(reader.readPtr()),
                                   reader.writePtr() - reader.readPtr());
            const COtxValue envelope = OTX::FromJSON(text);
            const bool piece = OTX::GetParameter(envelope, "totalParts", OTX::IntegerType).Int() > 1;
            const bool broken =
                piece && !isValidUtf8(OTX::GetParameter(envelope, "data", OTX::StringType).String());
            COtxValue message;
            const bool complete =
                joiner.joinEnvelope(OTX::GetParameter(envelope, "id", OTX::IntegerType), envelope, message);
            std::lock_guard lock(lock_);
            ++stats_.frames;
            stats_.largestFrame = std::max(stats_.largestFrame, text.size());
            if (piece) ++stats_.pieces;
            if (broken) ++stats_.brokenPieces;
            if (complete) responses_.push_back(message);
            changed_.notify_all();
        }
    } catch (const std::exception&) {
        // End of the program's output, or output that is not the protocol: the tests see it
        // as responses that never came.
    }
    std::lock_guard lock(lock_);
    outputEnded_ = true;
    changed_.notify_all();
}

void ExtensionProcess::readErrors(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            std::lock_guard lock(lock_);
            errorText_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    std::lock_guard lock(lock_);
    errorEnded_ = true;
    changed_.notify_all();
}

}  // namespace vormtest
