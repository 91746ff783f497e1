#include "KydExtension/KydService.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "KydExtension/ChangeWindowState.h"
#include "KydExtension/GetSerialNumber.h"
#include "KydExtension/GetVciVersion.h"
#include "KydExtension/HandleVustikDevice.h"
#include "KydExtension/KydDispatcher.h"
#include "KydExtension/KydNames.h"
#include "KydExtension/LegacyTools.h"
#include "KydExtension/ModifyKydFenkExchangeFile.h"
#include "KydExtension/OpenDefaultBrowser.h"
#include "KydExtension/PrivateScratch.h"
#include "KydExtension/ExternalCache.h"
#include "KydExtension/PendingMethod.h"
#include "KydExtension/QRCodeImages.h"
#include "KydExtension/QuendaLibrary.h"
#include "KydExtension/ReprogVersions.h"
#include "KydExtension/TranscodeRUVEXFlashware.h"
#include "KydExtension/TransferManager.h"
#include "KydExtension/TriggerSwitch.h"
#include "KydExtension/VciAliasNameHandler.h"
#include "extension/ExtensionVersion.h"
#include "extension/MessageInterfaceImpl.h"
#include "outside/Skarn/CLog.h"
#include "util/CCommFd.h"

namespace kyd {

namespace {

using Methods = std::vector<std::pair<std::string, std::shared_ptr<vormextension::NativeMethodInterface>>>;

// One object per request name, in the order of registration.
Methods createMethods(const std::shared_ptr<vormextension::CommandInterface>& dispatcher,
                      const std::shared_ptr<vormextension::NativeMethodInterface>& transcoding,
                      const std::shared_ptr<HandleVustikDevice>& vustik) {
    auto pending = std::make_shared<PendingMethod>();
    Methods methods;
    for (const char* name : MethodNames) {
        const std::string request = name;
        std::shared_ptr<vormextension::NativeMethodInterface> method = pending;
        if (request == "OpenDefaultBrowser") method = std::make_shared<OpenDefaultBrowser>();
        if (request == "GetSerialNumber") method = std::make_shared<GetSerialNumber>();
        if (request == "ChangeWindowState") method = std::make_shared<ChangeWindowState>();
        if (request == "GetFilesList") method = std::make_shared<GetFilesList>();
        if (request == "GetFile") method = std::make_shared<GetFile>();
        if (request == "IsLegacyToolInstalled") method = std::make_shared<IsLegacyToolInstalled>();
        if (request == "IsLegacyToolRunning") method = std::make_shared<IsLegacyToolRunning>();
        if (request == "LaunchLegacyTool") method = std::make_shared<LaunchLegacyTool>();
        if (request == "GetNewestReprogVersion") method = std::make_shared<GetNewestReprogVersion>();
        if (request == "GetNewestReprogVersionDataName") method = std::make_shared<GetNewestReprogVersionDataName>();
        if (request == "ModifyKydFenkExchangeFile") method = std::make_shared<ModifyKydFenkExchangeFile>();
        if (request == "GetVciVersion") method = std::make_shared<GetVciVersion>();
        if (request == "HandleVciAliasName") method = std::make_shared<VciAliasNameHandler>();
        if (request == "HandleTriggerSwitch") method = std::make_shared<TriggerSwitchEventHandler>(dispatcher);
        if (request == "TranscodeRUVEXFlashware") method = transcoding;
        if (request == "HandleVustikDevice") method = vustik;
        methods.emplace_back(request, std::move(method));
    }
    return methods;
}

// Standard input and output, connected from the start: events of the "-t" window are sent before
// the receive loop runs (which connects again, a no-op here).
class StdioChannel : public VormUtil::CCommFd {
public:
    using CCommFd::CCommFd;
    void connect() override {
        if (!isConnected()) CCommFd::connect();
    }
};

}  // namespace

int ServeRequests(int readDescriptor, int writeDescriptor, const std::optional<TriggerAtStart>& trigger,
                  const FlashwareSizeSwitches& sizeSwitches) {
    // Without the flashware library nothing is served: the web client sees the process end.
    std::unique_ptr<QuendaLibrary> quenda;
    try {
        quenda = std::make_unique<QuendaLibrary>();
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "main") << e.what();
        const std::string text = std::string(e.what()) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        return 1;
    }
    // What a killed process left: deciphered flashware in the cache, page data beside the exchange file.
    try {
        RemoveStaleScratch(ExternalCacheFolder(), ScratchFolderPrefix);
        ModifyKydFenkExchangeFile::RemoveStaleTemporaries();
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "main") << "clean-up: " << e.what();
    }
    auto transcoding = std::make_shared<TranscodeRUVEXFlashware>(quenda->entries(), sizeSwitches.transcoding);
    // One device library object and one transfer manager for the life of the service.
    CFlaskor device;
    CTransferManager transferManager(&device, quenda->entries(), sizeSwitches.transfer);
    auto channel = std::make_shared<StdioChannel>(readDescriptor, writeDescriptor);
    channel->connect();
    auto messages = std::make_shared<vormextension::MessageInterfaceImpl>(channel);
    auto dispatcher = std::make_shared<KydDispatcher>(messages);
    vormextension::ExtensionVersion::addVersion(ComponentName, ComponentNumber, ComponentDate, dispatcher);

    if (trigger) EnableTriggerSwitchAtStart(trigger->serial, dispatcher, trigger->window);
    // Device steps wait for the device on a thread of their own, not on a dispatcher worker.
    auto vustik = std::make_shared<HandleVustikDevice>(
        &device, &transferManager, std::weak_ptr<vormextension::CommandInterface>(dispatcher));
    Methods methods = createMethods(dispatcher, transcoding, vustik);
    transcoding.reset();
    for (const auto& [name, method] : methods) dispatcher->registerMethod(name, method);

    {
        std::shared_ptr<vormextension::CommandInterface> link = dispatcher;
        messages->receiveRequests(link);
    }
    // Device steps that have not started are answered as cancelled; the running one ends here.
    vustik->stop();
    // Running requests finish here, on this thread, so that no worker releases the dispatcher.
    dispatcher->shutdown();
    vustik.reset();
    dispatcher.reset();
    messages.reset();
    VORM_LOG(Vorm::logTRACE, "main") << "Done..";
    while (!methods.empty()) methods.pop_back();  // reverse order of creation
    channel.reset();
    vormextension::ExtensionVersion::reset();
    return 0;
}

}  // namespace kyd
