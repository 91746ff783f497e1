/*
 * Serves the images of one folder under the user's documents: one request lists their names in a
 * chosen order, the other returns a named file as base64. Both take the folder from QRCodeFolder,
 * which remembers the last path it could determine, and both go through imagesIn, so a file can be
 * fetched only under a name the listing would accept. Only the path is remembered; the folder is
 * read afresh for each request.
 */
#include "KydExtension/QRCodeImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <list>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "KydExtension/WindowsHelpers.h"
#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "outside/Valdex/Valdex.h"
#include "platform/env/UserFolders.h"
#include "platform/fd/UniqueFd.h"
#include "platform/text/Utf8.h"
#include "util/Base64.h"

namespace kyd {

namespace fs = std::filesystem;

namespace {

struct Image {
    // The file name alone, without the folder.
    std::string name;
    std::string modified;  // local time "%Y-%m-%d %H:%M:%S"
};

std::string localTime(time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    // Zero-padded fields from year down to second make bytewise order follow the local clock,
    // which GetFilesList relies on when it sorts by date.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The images of the folder; throws when the folder cannot be read.
std::vector<Image> imagesIn(const std::string& folder) {
    std::vector<Image> images;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        struct stat status {};
        // stat follows links, so a link to a regular file counts while a folder with an image's
        // name does not. An entry that vanishes before the stat is skipped rather than failing the
        // listing.
        if (!IsImagePath(path) || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (!vorm::text::isValidUtf8(entry.path().filename().string())) {
            // The page could never ask for it by that name.
            VORM_LOG(Vorm::logWARNING, "GetFilesList::NativeMethod")
                << "file name is not UTF-8, left out: " << Vorm::logValue(entry.path().filename().string());
            continue;
        }
        images.push_back({entry.path().filename().string(), localTime(status.st_mtime)});
    }
    return images;
}

// The base64 text of a file, read and encoded a block at a time: the bytes are never held whole
// beside their text. Throws when the file cannot be opened or read, or holds more than maxSize
// bytes (counted as read).
std::string encodedFile(const std::string& path, std::uintmax_t maxSize) {
    const vorm::platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw std::runtime_error("cannot open " + path);
    struct stat status {};
    // Refuses an oversized file before memory is reserved for its text. The size may still change
    // afterwards, hence the second count while reading.
    if (::fstat(file.get(), &status) != 0 || static_cast<std::uintmax_t>(status.st_size) > maxSize)
        throw std::runtime_error("cannot read " + path);
    std::string text;
    text.reserve(VormUtil::base64EncodedLength(static_cast<std::size_t>(status.st_size)));
    // Base64 turns three bytes into four characters, so blocks cut at whole groups join without
    // padding in the middle. A full block of 196608 bytes becomes 262144 characters.
    constexpr std::size_t Block = 3 * 64 * 1024;  // whole groups of three bytes
    std::vector<unsigned char> block(Block);
    std::size_t held = 0;  // bytes read and not yet encoded, fewer than three between reads
    std::uintmax_t total = 0;
    for (;;) {
        // Appends behind the bytes carried over. At most two are held here, so the requested
        // length is never zero and a result of 0 can only mean the end of the file.
        const ssize_t n = ::read(file.get(), block.data() + held, Block - held);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read " + path);
        if (n == 0) break;
        total += static_cast<std::uintmax_t>(n);
        if (total > maxSize) throw std::runtime_error("cannot read " + path);
        held += static_cast<std::size_t>(n);
        // Rounds down to whole groups: with 1000 bytes held, 999 are encoded now and 1 is carried
        // over.
        const std::size_t whole = held / 3 * 3;
        const std::size_t at = text.size();
        text.resize(at + VormUtil::base64EncodedLength(whole));
        VormUtil::base64EncodeTo(block.data(), whole, text.data() + at);
        // Brings the carried bytes to the front, where the next read continues. When only one or
        // two bytes are held, whole is 0 and source and target coincide, which memmove allows.
        std::memmove(block.data(), block.data() + whole, held - whole);
        held -= whole;
    }
    // The last group, at most two bytes, is the only one that can need padding.
    const std::size_t at = text.size();
    text.resize(at + VormUtil::base64EncodedLength(held));
    VormUtil::base64EncodeTo(block.data(), held, text.data() + at);
    return text;
}

}  // namespace

std::string GetQRCodeFolderPath() {
    const auto documents = vorm::platform::userFolder(vorm::platform::UserFolder::Documents);
    if (!documents) throw std::runtime_error("Failed due to Internal error");
    // An empty path would otherwise yield "/QRCodeFolder/" at the root of the file system.
    if (documents->empty()) throw std::runtime_error("Failed due to wrong folder name");
    // The trailing slash is needed: GetFile appends the bare file name to this text.
    return documents->string() + "/QRCodeFolder/";
}

bool IsImagePath(const std::string& path) {
    // The same as a whole match of "[^\s]+(.*?)\.(jpg|JPG|png|PNG)$": a line end nowhere, a first
    // character that is no blank, something before the extension.
    static const std::array<std::string, 4> Extensions{".jpg", ".JPG", ".png", ".PNG"};
    if (path.find_first_of("\r\n") != std::string::npos) return false;
    if (path.empty() || std::string(" \t\f\v").find(path.front()) != std::string::npos) return false;
    for (const std::string& extension : Extensions) {
        // Strictly longer, so ".png" alone fails and "a.png" passes; this also keeps the
        // subtraction from wrapping. Mixed case such as ".Png" matches none of the four.
        if (path.size() > extension.size() &&
            path.compare(path.size() - extension.size(), extension.size(), extension) == 0)
            return true;
    }
    return false;
}

std::string QRCodeFolder::current() {
    // Held over the lookup, the update and the copy that is returned, so concurrent requests
    // cannot see lastGood_ while it changes.
    std::lock_guard guard(lock_);
    try {
        // Assigned only when the lookup succeeds. If it throws, the earlier path stays and the
        // request goes on with it.
        lastGood_ = GetQRCodeFolderPath();
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logWARNING, "QRCodeFolder::current") << "Failed to get QRCode folder path";
        VORM_LOG(Vorm::logWARNING, "QRCodeFolder::current") << "Exception :" << e.what();
    }
    if (lastGood_.empty()) throw std::runtime_error("Failed due to Internal error");  // never the current folder
    VORM_LOG(Vorm::logTRACE, "QRCodeFolder::current") << "m_cachedQRCodePath : " << Vorm::logValue(lastGood_);
    return lastGood_;
}

COtxValue GetFilesList::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logTRACE, "GetFilesList::NativeMethod") << "Starting..";
    const std::string orderBy = OTX::GetParameter(parameters, "orderBy", OTX::EmptyType).String();
    const bool ascending = OTX::GetParameter(parameters, "orderAscend", OTX::EmptyType).Bool();
    VORM_LOG(Vorm::logTRACE, "GetFilesList::NativeMethod")
        << "OrderBy : " << Vorm::logValue(orderBy) << "orderAscend : " << ascending;
    std::vector<Image> images = imagesIn(folder_.current());
    VORM_LOG(Vorm::logTRACE, "GetFilesList::NativeMethod") << "files size : " << images.size();
    // Tested before orderBy, so an empty folder gives this error even for an unknown order.
    if (images.empty()) throw std::runtime_error("No file found");

    std::vector<std::string> keys;  // sorted bytewise; the name follows the first "|"
    if (orderBy == "name") {
        for (const Image& image : images) keys.push_back(image.name);
    } else if (orderBy == "date") {
        // The time comes first so that it decides the order, and the name settles ties. The time
        // text holds no "|", so the first one is the separator even if the name contains another.
        for (const Image& image : images) keys.push_back(image.modified + "|" + image.name);
    } else {
        throw std::runtime_error("request error");
    }
    std::sort(keys.begin(), keys.end());
    // Reverses ties as well: in descending order, files of the same second come in reverse name
    // order.
    if (!ascending) std::reverse(keys.begin(), keys.end());
    std::list<std::string> names;
    for (const std::string& key : keys) names.push_back(orderBy == "date" ? key.substr(key.find('|') + 1) : key);
    const std::string list = JsonArrayOfStrings(names, std::vector<std::string>(names.begin(), names.end()));
    VORM_LOG(Vorm::logTRACE, "GetFilesList::NativeMethod") << " >>>  filesList : " << Vorm::logValue(list);
    std::map<COtxValue, COtxValue> result;
    // The list travels as one JSON text inside a string, not as a nested list value.
    result[COtxString("filesList")] = COtxString(list);
    return COtxMap(result);
}

COtxValue GetFile::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logTRACE, "GetFile::NativeMethod") << "Starting..";
    const std::string filename = OTX::GetParameter(parameters, "filename", OTX::EmptyType).String();
    VORM_LOG(Vorm::logTRACE, "GetFile::NativeMethod") << "filename : " << Vorm::logValue(filename);
    const std::string folder = folder_.current();
    std::string chosen;
    for (const Image& image : imagesIn(folder)) {
        // The requested name is only compared, never built into a path. Listed names contain no
        // slash, so "../a.png" matches nothing.
        if (image.name == filename) chosen = folder + image.name;
    }
    if (chosen.empty()) throw std::runtime_error("file requested not found");

    std::string encoded;
    try {
        encoded = encodedFile(chosen, MaxImageSize);
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logWARNING, "GetFile::NativeMethod") << "Exception :" << e.what();
        // The cause goes to the log alone. The caller gets this one text whether the file could
        // not be opened, could not be read or exceeds MaxImageSize.
        throw std::runtime_error("No file found");
    }
    VORM_LOG(Vorm::logTRACE, "GetFile::NativeMethod")
        << " >>>  fileEncodedBase64 : " << encoded.size() << " characters";
    std::map<COtxValue, COtxValue> result;
    result[COtxString("filename")] = COtxString(filename);
    result[COtxString("fileEncodedBase64")] = COtxString(std::move(encoded));
    return COtxMap(result);
}

}  // namespace kyd
