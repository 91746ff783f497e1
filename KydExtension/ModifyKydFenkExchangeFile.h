#pragma once
// "ModifyKydFenkExchangeFile": "action" 1 writes "fileContent" into the dealer tool's exchange
// file "KYD_FENK_ExchangeData.xml" in "%temp%\Harlund" (a private folder, refused when another
// user owns it), each bare line feed written as CR LF; "action" 0 deletes the file (a missing
// file is no error). Answers {}; every failure, also a failed write, answers "Failed to modifying
// KYD FENK exchange file (action: N)." and logs its cause. The content is written to a new file
// in the folder and renamed over the exchange file, so a link planted there is replaced, never
// followed, and readers see the old or the new content whole.
#include <mutex>

#include "extension/NativeMethodInterface.h"

namespace kyd {

class ModifyKydFenkExchangeFile : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;

    // The content as stored: every line feed not preceded by a carriage return gets one.
    static std::string WithCrLf(const std::string& content);
    // Removes the new files that a killed process left in the folder (nobody holds them).
    static void RemoveStaleTemporaries();

private:
    void writeExchangeFile(const std::string& content);
    void deleteExchangeFile();

    std::mutex lock_;  // one writer or deleter at a time
};

}  // namespace kyd
