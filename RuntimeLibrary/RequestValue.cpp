/*
 * Resolves a request's parameters to one value, trying a stored file first and falling back on
 * what the request itself carries.
 */
#include "RuntimeLibrary/RequestValue.h"

#include "RuntimeLibrary/FileCtrl.h"
#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "outside/Skarn/CLog.h"

namespace vorm {

COtxValue ReadRequestValue(const std::shared_ptr<vormextension::CommandInterface>& commands,
                           const COtxValue& parameters) {
    std::string cache;
    std::shared_ptr<Vorm::Fs::FileDetails> details;
    try {
        details = Vorm::FsHelper::GetFileDetails(parameters, cache);
    } catch (const std::exception&) {
        // No file named: the value comes with the request.
    }
    if (!details) {
        COtxValue value = OTX::GetOptionalParameter(parameters, "data", parameters, OTX::EmptyType);
        // With data given as the text {"a":1} the result is the parsed map; a data value of
        // another type is returned unparsed.
        if (value.Type() == OTX::StringType) value = OTX::FromJSON(value.String());
        return value;
    }
    VORM_LOG(Vorm::logTRACE, "ReadRequestValue")
        << " from File Store: " << details->Name() << " " << details->Category() << " " << cache;
    // The file controller is looked up by name, so it must be registered by now. A failure here
    // reaches the caller and does not fall back on "data".
    return Vorm::FsHelper::GetJSONData(GetObject<FileCtrl>(commands, FileObjectName)->GetFileStore(), *details, cache);
}

}  // namespace vorm
