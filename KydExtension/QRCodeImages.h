#pragma once
// QR-code images in the folder "QRCodeFolder" of the user's Documents folder. "GetFilesList"
// lists the images (names ending in .jpg, .JPG, .png or .PNG, regular files after following a
// link, the folder itself only) by "orderBy" "name" or "date" (local modification time to the
// second, then name), "orderAscend" true or false: {"filesList": JSON array text}. "GetFile"
// gives one by its exact name: {"filename", "fileEncodedBase64"}. The folder is determined per
// request; when the Documents folder cannot be, the one last determined is used.
#include <cstdint>
#include <mutex>
#include <string>

#include "extension/NativeMethodInterface.h"

namespace kyd {

// The QR-code folder path ending in "/"; throws "Failed due to Internal error" without a home
// folder.
std::string GetQRCodeFolderPath();

// Whether a full path counts as an image (the name rule; the file type is checked apart).
bool IsImagePath(const std::string& path);

// The folder for this request, or the last good one; shared by both methods.
class QRCodeFolder {
public:
    std::string current();

private:
    std::mutex lock_;
    std::string lastGood_;
};

class GetFilesList : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;

private:
    QRCodeFolder folder_;
};

class GetFile : public vormextension::NativeMethodInterface {
public:
    // Larger images are not read.
    static constexpr std::uintmax_t MaxImageSize = 64ull * 1024 * 1024;

    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;

private:
    QRCodeFolder folder_;
};

}  // namespace kyd
