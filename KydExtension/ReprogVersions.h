#pragma once
// "GetNewestReprogVersion" and "GetNewestReprogVersionDataName": the successor part number (or
// its data name) of "CurrentVersion" in the reprogramming data files "REPR_<TopologyID>_*.xml" of
// the folder named by HKLM "SOFTWARE\Harlund\KYD" "QORFilePath" (else the default folder). Files
// in byte order of their path, "KamselPrePN" children of the root "Qor" in document order; the
// first match answers {"code": text}. The id is matched literally (never a pattern); files are
// read through the suite's hardened XML parser.
#include <string>

#include "extension/NativeMethodInterface.h"

namespace kyd {

class ReprogLookup : public vormextension::NativeMethodInterface {
public:
    enum class Answer { NewVersion, DataName };
    explicit ReprogLookup(Answer answer);

    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;

    // The reprogramming folder; throws when the registry value cannot be read.
    static std::string InstalledQorFolder();
    // The default folder ("C:" read as %SYSTEMDRIVE%).
    static std::string DefaultQorFolder();
    // One data file: true with result set when it lists currentVersion with an answer; throws
    // "Corrupted QOR file" for a file that cannot be read or parsed, or whose matching element
    // gives no answer.
    static bool CheckQorFile(const std::string& path, Answer answer, const std::string& currentVersion,
                             std::string& result);

private:
    bool lookUp(const std::string& topologyId, const std::string& currentVersion, std::string& result) const;

    const Answer answer_;
};

class GetNewestReprogVersion : public ReprogLookup {
public:
    GetNewestReprogVersion() : ReprogLookup(Answer::NewVersion) {}
};

class GetNewestReprogVersionDataName : public ReprogLookup {
public:
    GetNewestReprogVersionDataName() : ReprogLookup(Answer::DataName) {}
};

}  // namespace kyd
