/*
 * Turns the command line into one run: listing modules, sending one a command, or relaying
 * standard input and output to it. RemoteMain checks the options first, then opens the log and
 * picks the mode from the module name and command. Listing goes through RunCommand for each name,
 * so both modes print the same block. Errors caught in a mode become text on standard error, and
 * only the relay turns them into exit code 1.
 */
#include "VormRemoteRuntime/RemoteMain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "VormRemoteRuntime/ExtensionRequest.h"
#include "VormRemoteRuntime/ModuleDiscovery.h"
#include "VormRemoteRuntime/Proxy.h"
#include "VormRemoteRuntime/WindowsConfig.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "platform/process/Process.h"
#include "util/CCommFd.h"
#include "util/CCommTCP.h"
#include "util/StartUp.h"

namespace RemoteRuntime {

namespace {

// One piece of console text on standard error.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// A channel's "Error: <number>" followed by the system's text for the number.
std::string withSystemText(const std::string& error) {
    const std::string prefix = "Error: ";
    // The minimum keeps substr from throwing when the error is shorter than the 7 characters of
    // the prefix.
    const std::string number = error.substr(std::min(prefix.size(), error.size()));
    // At most 9 digits, so std::stoi cannot overflow: 999999999 still fits an int. "Error: 111"
    // gets the system's text for 111 added, while "Remote end closed" comes back unchanged.
    if (error.compare(0, prefix.size(), prefix) != 0 || number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return error;
    return error + " (" + std::strerror(std::stoi(number)) + ")";
}

}  // namespace

void initLog(const RemoteSettings& settings) {
    const VormUtil::LogFolder folder = VormUtil::SetUpLogFolder(VormUtil::LogBaseFolder(), settings.logSubFolder);
    if (folder.ready) {
        VormUtil::OpenLogFile(Vorm::logAPP, folder.path + LogFileName, Vorm::CLog::OpenMode::Replace);
    } else {
        VormUtil::ReportUnusableLogFolder(folder);
    }
}

void listModules(const std::string& command) {
    std::vector<std::string> names;
    try {
        names = getModules();
    } catch (const std::exception& e) {
        print(std::string(e.what()) + "\n");
        return;
    }
    // RunCommand catches its own exceptions, so a module that fails to answer does not stop the
    // ones after it.
    for (const std::string& name : names) RunCommand(name, command);
}

void RunCommand(const std::string& name, const std::string& command) {
    try {
        const auto module = getModule(name);
        // Printed before the request, so the address is shown even when the command then fails.
        print(ModuleHeader + name + "\t" + module->address() + "\n");
        if (command.empty()) return;
        auto channel = std::make_shared<VormUtil::CCommTCP>(module->address(), ModuleRuntimePort);
        const COtxValue response =
            std::make_shared<ExtensionRequest>()->RequestAndResponse(channel, command, COtxMap());
        const COtxValue type = OTX::GetOptionalParameter(response, "type", COtxValue(), OTX::EmptyType);
        const COtxValue value = OTX::GetOptionalParameter(response, "value", COtxValue(), OTX::EmptyType);
        print(type.ToString().String() + ": " + value.ToString().String() + "\n");
    } catch (const std::exception& e) {
        print(std::string(e.what()) + "\n");
    }
}

int runProxy(const std::string& name, uint16_t port) {
    try {
        const auto module = getModule(name);
        VORM_LOG(Vorm::logTRACE, "main") << "Module IP Address: " << module->address();
        // Standard input and output carry bytes as they are on Linux: no binary mode to switch to.
        auto watch = std::make_shared<NetworkConfig>();
        auto local = std::make_shared<VormUtil::CCommFd>(STDIN_FILENO, STDOUT_FILENO);
        auto remote = std::make_shared<VormUtil::CCommTCP>(module->address(), port);
        // The constructor connects both channels and starts the module-to-local pump; an error
        // there goes to the catch below. This thread then runs the other direction and stays in
        // ReadWrite until that has ended.
        auto proxy = std::make_unique<Proxy>(local, remote);
        proxy->ReadWrite(local, remote);
        proxy->awaitEnd();
        // Both outcomes are read after awaitEnd, when they are final, and before reset destroys
        // the proxy that holds them.
        const bool givenUp = proxy->moduleGivenUp();
        const std::string failure = proxy->moduleFailure();
        proxy.reset();
        watch.reset();
        VORM_LOG(Vorm::logTRACE, "main") << "Done..";
        // Checked before the failure text, so a module that was given up is reported as such even
        // if an error was recorded too.
        if (givenUp) {
            print("Module " + name + " took no byte for " + std::to_string(Proxy::Stall.count() / 1000) +
                  " s while bytes waited for it: given up\n");
            return 1;
        }
        if (!failure.empty()) {
            print("The connection to module " + name + " failed: " + withSystemText(failure) + "\n");
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "main") << e.what();
        print(std::string(e.what()) + "\n");
        return 1;
    }
}

int RemoteMain(int argc, char* argv[]) {
    // Must come before any relaying: with the signal ignored, a write to a closed pipe or socket
    // returns an error that the proxy can handle, instead of ending the process.
    vorm::platform::ignoreSigpipe();
    const std::vector<std::string> arguments = VormUtil::CutArguments(argc, argv);
    const std::string program = arguments.empty() ? std::string() : arguments[0];
    RemoteSettings settings;
    if (arguments.size() > 1 && !parseOptions(arguments, settings, std::cerr)) {
        print(usageText(program));
        return 0;
    }
    // The port text is judged only for the relay: "-p 0" with a module name and no command prints
    // the usage, but is ignored when listing.
    const int32_t port = settings.proxyMode() ? proxyPort(settings) : DefaultPort;
    if (port < 0) {
        print(usageText(program));
        return 0;
    }
    // Opened only once the options are accepted, since it replaces the earlier log; a run that
    // just prints the usage leaves that log alone.
    initLog(settings);
    VORM_LOG(Vorm::logTRACE, "main") << "Starting. Module name: " << settings.moduleName;
    if (settings.moduleName.empty()) {
        listModules(settings.command);
        return 0;
    }
    if (!settings.command.empty()) {
        RunCommand(settings.moduleName, settings.command);
        return 0;
    }
    // The cast loses nothing: proxyPort gives 1 to 65535 or -1, and -1 has already returned above.
    return runProxy(settings.moduleName, static_cast<uint16_t>(port));
}

}  // namespace RemoteRuntime
