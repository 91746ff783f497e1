/*
 * Starts the runtime process and serves its link until that ends. RuntimeMain reads the options,
 * sets up logging and then calls ServeExtensionLink, which stacks channel, messages and commands,
 * puts the runtime object on top and receives requests. Tear-down runs from the top down, because
 * the runtime object still needs the command interface while it is being destroyed.
 */
#include "RuntimeLibrary/RuntimeMain.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "RuntimeLibrary/DebuggerWait.h"
#include "RuntimeLibrary/RuntimeImpl.h"
#include "RuntimeLibrary/RuntimeLogs.h"
#include "RuntimeLibrary/RuntimeOptions.h"
#include "extension/CommandInterfaceImpl.h"
#include "extension/ExtensionVersion.h"
#include "extension/MessageInterfaceImpl.h"
#include "outside/Skarn/CLog.h"
#include "platform/process/Process.h"
#include "util/CCommFd.h"
#include "util/StartUp.h"
#include "util/Version.h"

namespace vorm {

int ServeExtensionLink(int readDescriptor, int writeDescriptor, const RuntimeOptions& options,
                       const std::string& pduOptions) {
    auto channel = std::make_shared<VormUtil::CCommFd>(readDescriptor, writeDescriptor);
    auto messages = std::make_shared<vormextension::MessageInterfaceImpl>(channel);
    auto commands = std::make_shared<vormextension::CommandInterfaceImpl>(messages);

    vormextension::ExtensionVersion::addVersion(RuntimeComponentName, RuntimeVersionNumber, RuntimeVersionDate,
                                                commands);
    vormextension::ExtensionVersion::addVersion(VormUtil::GetComponentName(), VormUtil::GetComponentVersion(),
                                                VormUtil::GetComponentDate(), commands);
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<RuntimeImpl>(commands, options.docRoot, pduOptions, options.develop);
    } catch (const std::exception& e) {
        // Said where whoever started the program looks too: its log may be the reason.
        VORM_LOG(Vorm::logERROR, "main") << e.what();
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
        // The same tear-down as at the normal end, without the runtime object, which was never
        // created.
        commands->shutdown();
        commands.reset();
        messages.reset();
        channel.reset();
        vormextension::ExtensionVersion::reset();
        return 1;
    }

    {
        // This extra reference lives only in the block, so it is gone before the use count is
        // checked below.
        std::shared_ptr<vormextension::CommandInterface> link = commands;
        messages->receiveRequests(link);
    }

    // RuntimeImpl holds just a weak pointer, so the local variable should be the one owner left. A
    // higher count means something else still keeps the interface; it is logged and does not stop
    // the exit.
    if (commands.use_count() != 1) {
        VORM_LOG(Vorm::logWARNING, "main") << "Exiting. Command I/F use count should be 1: " << commands.use_count();
    }
    // Has to come before commands is reset: the destructor reaches the sequence controller through
    // its weak pointer to the command interface.
    runtime.reset();  // cancels running sequences first
    // The workers are stopped and joined here, on this thread: whichever thread drops the last
    // reference below, no worker is left running.
    commands->shutdown();
    commands.reset();
    messages.reset();
    VORM_LOG(Vorm::logTRACE, "main") << "Done..";
    channel.reset();
    vormextension::ExtensionVersion::reset();
    return 0;
}

int RuntimeMain(int argc, char* argv[]) {
    // Writing to a pipe whose reader has gone then returns an error instead of killing the
    // process, so the tear-down can still run.
    vorm::platform::ignoreSigpipe();
    const std::vector<std::string> arguments = VormUtil::CutArguments(argc, argv);
    const RuntimeOptions options = ReadRuntimeOptions(arguments);
    // Help returns before SetUpLogs, so asking for it creates no log folder or files.
    if (options.help) {
        const std::string usage = RuntimeUsage(arguments.empty() ? std::string() : arguments[0]);
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 0;
    }

    // Windows variables take their Linux folders; '\' is read as '/'.
    const std::string tmpPath = VormUtil::LogBaseFolder();
    // Comes before the first log line below, which needs the files bound. The result is the full
    // log folder, not the sub folder given as an option.
    const std::string logPath = SetUpLogs(tmpPath, options.logPath);
    VORM_LOG(Vorm::logTRACE, "main") << "Starting..";
    if (options.waitForDebugger) WaitForDebugger();
    // Outside development mode every subsystem is set to logINFO, which is meant to keep trace
    // lines such as those below out of the logs.
    if (!options.develop) {
        for (int s = 0; s < Vorm::LogSubSysCount; ++s) {
            Vorm::CLog::ReportingLevel(static_cast<Vorm::TLogSubSys>(s), Vorm::logINFO);
        }
    }
    if (options.clearLogs) Vorm::CLog::Clear();
    // Standard input and output carry bytes as they are on Linux: no binary mode to switch to.
    const std::string pduOptions = PduOptions(options.docRoot);
    VORM_LOG(Vorm::logTRACE, "main") << "docRoot: " << options.docRoot;
    VORM_LOG(Vorm::logTRACE, "main") << "pduOptions: " << pduOptions;
    VORM_LOG(Vorm::logTRACE, "main") << "tmpPath: " << tmpPath;
    VORM_LOG(Vorm::logTRACE, "main") << "logPath: " << logPath;

    // Standard output belongs to the link from here on, so messages for people go to standard
    // error or the logs.
    return ServeExtensionLink(STDIN_FILENO, STDOUT_FILENO, options, pduOptions);
}

}  // namespace vorm
