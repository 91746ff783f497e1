#pragma once
// One D-PDU API implementation loaded at run time through platform/dynlib, and its 29 functions
// bound by their export names.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynlib/DynamicLibrary.h"
#include "outside/pdu/pdu_api.h"

// The 29 functions in the order of their export ordinals.
#define VORM_PDU_FUNCTIONS(X)                                                                                          \
    X(PDUConstruct)                                                                                                    \
    X(PDUDestruct) X(PDUModuleConnect) X(PDUModuleDisconnect) X(PDUGetModuleIds) X(PDUGetObjectId)                     \
        X(PDUGetResourceIds) X(PDUGetConflictingResources) X(PDUGetResourceStatus) X(PDUCreateComLogicalLink)          \
            X(PDUDestroyComLogicalLink) X(PDULockResource) X(PDUUnlockResource) X(PDURegisterEventCallback)            \
                X(PDUGetComParam) X(PDUSetComParam) X(PDUGetUniqueRespIdTable) X(PDUSetUniqueRespIdTable)              \
                    X(PDUConnect) X(PDUDisconnect) X(PDUStartComPrimitive) X(PDUCancelComPrimitive) X(PDUGetEventItem) \
                        X(PDUDestroyItem) X(PDUIoCtl) X(PDUGetVersion) X(PDUGetStatus) X(PDUGetLastError)              \
                            X(PDUGetTimestamp)

namespace vorm::pdu {

// Pointers to the functions of one implementation; a function it does not export stays null.
struct PduFunctions {
#define VORM_PDU_SLOT(name) decltype(&::name) name = nullptr;
    VORM_PDU_FUNCTIONS(VORM_PDU_SLOT)
#undef VORM_PDU_SLOT
};

// The export names in ordinal order.
const std::vector<std::string>& pduFunctionNames();

// A library that cannot be loaded: what() is "Unable to load " + path + ": " + the loader's text;
// the path and the loader's text are also kept apart.
class PduLoadError : public std::runtime_error {
public:
    PduLoadError(const std::string& path, const std::string& loaderText)
        : std::runtime_error("Unable to load " + path + ": " + loaderText), path_(path), loaderText_(loaderText) {}
    const std::string& path() const { return path_; }
    const std::string& loaderText() const { return loaderText_; }

private:
    std::string path_;
    std::string loaderText_;
};

class PduApiBinding {
public:
    // Loads the library (DynamicLibrary: "X.dll" is libX.so, a bare or relative name beside the
    // calling module first) and binds every function it exports. Throws PduLoadError.
    explicit PduApiBinding(const std::string& libraryPath);
    // Unloads the library. PDUDestruct is the owner's business and is not called here.
    ~PduApiBinding() = default;
    PduApiBinding(const PduApiBinding&) = delete;
    PduApiBinding& operator=(const PduApiBinding&) = delete;

    const PduFunctions& functions() const { return functions_; }
    const PduFunctions* operator->() const { return &functions_; }
    // Names of the functions the library does not export, in ordinal order.
    const std::vector<std::string>& missing() const { return missing_; }
    bool complete() const { return missing_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    vorm::platform::DynamicLibrary library_;
    PduFunctions functions_;
    std::vector<std::string> missing_;
};

// The file to load for a LIBRARY_FILE URI of a root description file: "file://" removed, every
// '\' turned into '/', a name "X.dll" (any case) loaded as "libX.so". A bare or relative name is
// taken from the calling module's folder when it is there, else left to the loader's search.
std::string libraryPath(std::string_view uri);

}  // namespace vorm::pdu
