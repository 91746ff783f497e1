/*
 * Answers a request by running the scenario's steps for its name, in order and on the calling
 * thread. Interim steps send a response through the host or wait; the first final step ends the
 * run by returning a value or throwing, and later steps are not reached. The host and the channel
 * are held weakly and locked when needed, so this object does not keep a connection's objects
 * alive. No state changes between calls, so every request of a name starts again at its first
 * step.
 */
#include "simulators/SimVciModule/ScriptedAnswers.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "extension/ExtensionVersion.h"
#include "extension/ResponseType.h"

namespace vorm::simvci {

namespace {

const char* const VersionsRequest = "GetVersions";

// A text of length bytes that repeats the printable ASCII range.
std::string sizedText(std::size_t length) {
    std::string text(length, ' ');
    // '!' is 33 and 33 + 93 is 126, '~', so index 94 starts over at '!'. The space is not part of
    // the cycle.
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + i % 94);
    return text;
}

}  // namespace

ScriptedAnswers::ScriptedAnswers(std::shared_ptr<const Scenario> scenario,
                                 const std::shared_ptr<vormextension::CommandInterface>& host,
                                 const std::shared_ptr<VormUtil::CComm>& channel, std::function<void()> resetConnection)
    : scenario_(std::move(scenario)), host_(host), channel_(channel), resetConnection_(std::move(resetConnection)) {}

std::list<std::string> ScriptedAnswers::SupportedCommands() {
    std::list<std::string> names;
    for (const auto& [name, steps] : scenario_->answers) names.push_back(name);
    // Added only when the scenario has no steps for it, so the name is not listed twice.
    if (!scenario_->answers.count(VersionsRequest)) names.push_back(VersionsRequest);
    return names;
}

COtxValue ScriptedAnswers::Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) {
    const auto found = scenario_->answers.find(name);
    // The built-in version record needs no host, so this case is settled before the host is
    // locked.
    if (found == scenario_->answers.end()) {
        if (name != VersionsRequest) throw std::runtime_error("Unknown request: " + name);
        return COtxList({vormextension::makeVersionEntry("vorm-sim-vci-module", "1.0.0", "2026/12/14")});
    }
    // The lock keeps the host alive for the whole run, delays included.
    const auto host = host_.lock();
    if (!host) throw std::runtime_error("No host interface");
    using namespace vormextension;
    for (const AnswerStep& step : found->second) {
        const COtxString text(step.argument);
        if (step.kind == "progress") {
            host->sendResponse(Progress, name, id, text);
        } else if (step.kind == "event") {
            host->sendResponse(Event, name, COtxInt(0, 10), text);
        } else if (step.kind == "foreign") {
            host->sendResponse(Success, name, COtxString("otherId"), text);
        } else if (step.kind == "delay") {
            // Cannot throw on a parsed scenario: readAnswer admits only digits up to 4294967295
            // here.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(step.argument)));
        } else if (step.kind == "success") {
            return text;
        } else if (step.kind == "fail") {
            throw std::runtime_error(step.argument);
        } else if (step.kind == "echo") {
            return parameters;
        } else if (step.kind == "sized") {
            return COtxString(sizedText(std::stoul(step.argument)));
        } else if (step.kind == "drop") {
            // Locked and tested first, as the connection may have ended during an earlier delay.
            if (auto channel = channel_.lock(); channel && channel->isConnected()) channel->disconnect();
            return COtxValue();
        } else if (step.kind == "reset") {
            resetConnection_();
            return COtxValue();
        } else if (step.kind == "oversized") {
            // The third byte weighs 65536, and 16 * 65536 is 1048576. No body follows the header.
            const uint8_t header[4] = {0x00, 0x00, 0x10, 0x00};  // 1048576, little-endian
            if (auto channel = channel_.lock()) channel->writeAll(sizeof header, header);
            return COtxValue();
        } else if (step.kind == "silence") {
            return COtxValue();
        }
    }
    // Reached when the steps hold no final one, such as a lone "progress"; the result is the same
    // empty value that "silence" returns.
    return COtxValue();
}

}  // namespace vorm::simvci
