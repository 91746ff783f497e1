/*
 * Keeps the undo steps still owed to volumes and turns lists of steps into record text and back.
 * Formatting and parsing work only on their arguments, while the remembering and taking functions
 * share one map from volume path to steps, guarded by one mutex. A record is a header line
 * followed by one line of six blank-separated fields per step. Parsing refuses the whole text at
 * the first line that breaks the format or names something outside the volume. Taking steps
 * removes them from the map, so a caller that cannot finish them has to remember them again.
 */
#include "KydExtension/UnfinishedUndo.h"

#include <charconv>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>

namespace kyd {

namespace {

// Held for each access to kept. It is not recursive, so code running under it must not call back
// into the functions that take it.
std::mutex guard;
// The key is the path exactly as given, so "/v" and "/v/" would be two entries. An entry with no
// steps is not left behind.
std::map<std::string, std::vector<UndoStep>> kept;

// FormatUndoRecord writes this text and readHeader demands it, so changing it makes records
// already lying on volumes unreadable.
constexpr std::string_view RecordHeader = "kyd-undo 1";

// These words are stored on volumes and must match the ones readStep compares with.
const char* kindText(UndoStep::Kind kind) {
    switch (kind) {
        case UndoStep::Kind::RemoveFile:
            return "remove";
        case UndoStep::Kind::PutBack:
            return "put-back";
        case UndoStep::Kind::RemoveFolder:
            return "remove-folder";
    }
    return "";
}

// A text field: "-" when empty, else the text with '%', '-', blanks and control bytes as %XX.
void appendText(std::string& out, const std::string& text) {
    // A lone "-" can stand for empty because a real '-' is written as %2D. So "my file" becomes
    // "my%20file" and "a-b" becomes "a%2Db", and no text field can contain the blank that
    // separates fields.
    if (text.empty()) {
        out += '-';
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control bytes;
        // as unsigned they pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '%' || c == '-') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
}

void appendIdentity(std::string& out, const std::optional<FileIdentity>& file) {
    if (!file) {
        out += '-';
        return;
    }
    // Written as size.seconds.nanoseconds: a file of 1200 bytes last written at second 50 gives
    // "1200.50.0".
    out += std::to_string(file->size) + "." + std::to_string(file->seconds) + "." + std::to_string(file->nanoseconds);
}

// A text field back; false when it is not one (or holds a NUL byte).
bool readText(std::string_view field, std::string& text) {
    text.clear();
    if (field == "-") return true;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text += field[i];
            continue;
        }
        unsigned byte = 0;
        // An escape needs two hex digits after the '%'. "%4" fails because the field ends too
        // early, and "%2G" because the conversion stops at the G.
        if (i + 2 >= field.size() ||
            std::from_chars(field.data() + i + 1, field.data() + i + 3, byte, 16).ptr != field.data() + i + 3)
            return false;
        text += static_cast<char>(byte);
        i += 2;
    }
    // An empty field, as two blanks in a row produce, is refused since empty text is written as
    // "-". A NUL would cut the name short once passed to a system call.
    return !text.empty() && text.find('\0') == std::string::npos;
}

// Reads one number and drops it from the front of field, together with the dot after it unless it
// is the last. From "5.100.0" the first call takes 5 and leaves "100.0", the second takes 100 and
// leaves "0", and the last must use up all that remains.
template <typename Number>
bool readNumber(std::string_view& field, Number& number, bool last) {
    const std::size_t end = last ? field.size() : field.find('.');
    if (end == 0 || end == std::string_view::npos) return false;
    if (std::from_chars(field.data(), field.data() + end, number).ptr != field.data() + end) return false;
    field.remove_prefix(last ? end : end + 1);
    return true;
}

bool readIdentity(std::string_view field, std::optional<FileIdentity>& file) {
    file.reset();
    if (field == "-") return true;
    FileIdentity identity;
    // The seconds may be negative, for times before 1970, but the size may not, and the
    // nanoseconds must stay below one second. file is set only after all three parts have passed.
    if (!readNumber(field, identity.size, false) || !readNumber(field, identity.seconds, false) ||
        !readNumber(field, identity.nanoseconds, true) || identity.size < 0 || identity.nanoseconds < 0 ||
        identity.nanoseconds > 999999999)
        return false;
    file = identity;
    return true;
}

// A name inside a folder: no '/', not "." or "..".
bool isName(const std::string& name) {
    // These names get joined to a folder on the volume, so a '/' or ".." in a record could lead a
    // step out of its folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// "" or levels that are names, each followed by '/'.
bool isFolder(const std::string& folder) {
    if (folder.empty()) return true;
    if (folder.back() != '/') return false;
    // "a/b/" is checked as "a" and then "b". "/a/" and "a//b/" fail because a level is empty,
    // which also rules out absolute paths. The search for '/' always succeeds, since the last
    // character was checked to be one.
    for (std::size_t start = 0; start < folder.size();) {
        const std::size_t slash = folder.find('/', start);
        if (!isName(folder.substr(start, slash - start))) return false;
        start = slash + 1;
    }
    return true;
}

bool readStep(std::string_view line, UndoStep& step) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t blank = line.find(' ', start);
        // Splits at each single blank, so doubled blanks give an empty field instead of being
        // skipped. Without a further blank the field is the rest of the line.
        fields.push_back(line.substr(start, blank == std::string_view::npos ? blank : blank - start));
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    if (fields.size() != 6) return false;
    if (fields[0] == "remove")
        step.kind = UndoStep::Kind::RemoveFile;
    else if (fields[0] == "put-back")
        step.kind = UndoStep::Kind::PutBack;
    else if (fields[0] == "remove-folder")
        step.kind = UndoStep::Kind::RemoveFolder;
    else
        return false;
    if (!readText(fields[1], step.folder) || !readText(fields[2], step.name) || !readText(fields[3], step.target) ||
        !readIdentity(fields[4], step.file) || !readIdentity(fields[5], step.placed))
        return false;
    if (!isFolder(step.folder) || !isName(step.name)) return false;
    // The fields must suit the kind. A put-back needs a target and the identity of its copy, a
    // file removal may have a target but no placed file, and a folder removal has neither target
    // nor identities.
    switch (step.kind) {
        case UndoStep::Kind::RemoveFile:
            return (step.target.empty() || isName(step.target)) && !step.placed;
        case UndoStep::Kind::PutBack:
            return isName(step.target) && step.file.has_value();
        case UndoStep::Kind::RemoveFolder:
            return step.target.empty() && !step.file && !step.placed;
    }
    return false;
}

// The first line: the header, alone or followed by the time the record states for its own file.
bool readHeader(std::string_view line, std::optional<time_t>* stamp) {
    if (!line.starts_with(RecordHeader)) return false;
    line.remove_prefix(RecordHeader.size());
    if (line.empty()) return true;
    time_t seconds = 0;
    // After the header only a blank followed directly by a digit may come, which excludes signs
    // and doubled blanks. "kyd-undo 1 50" gives 50, while "kyd-undo 12" is refused because the
    // rest is just "2".
    if (line.size() < 2 || line[0] != ' ' || line[1] < '0' || line[1] > '9') return false;
    const auto [end, error] = std::from_chars(line.data() + 1, line.data() + line.size(), seconds);
    if (error != std::errc() || end != line.data() + line.size()) return false;
    // Without a place to store it the time is still checked, then dropped.
    if (stamp) *stamp = seconds;
    return true;
}

}  // namespace

// Checks nothing itself. The steps must already meet the rules of readStep, as one that does not
// makes ParseUndoRecord refuse the whole record later. A put-back of "t1" to "b.txt" in "a/" that
// placed nothing reads "put-back a/ t1 b.txt 5.100.0 -".
std::string FormatUndoRecord(const std::vector<UndoStep>& steps, std::optional<time_t> stamp) {
    std::string text(RecordHeader);
    if (stamp) text += " " + std::to_string(*stamp);
    text += '\n';
    for (const UndoStep& step : steps) {
        text += kindText(step.kind);
        text += ' ';
        appendText(text, step.folder);
        text += ' ';
        appendText(text, step.name);
        text += ' ';
        appendText(text, step.target);
        text += ' ';
        appendIdentity(text, step.file);
        text += ' ';
        appendIdentity(text, step.placed);
        text += '\n';
    }
    return text;
}

bool ParseUndoRecord(const std::string& text, std::vector<UndoStep>& steps, std::string& error,
                     std::optional<time_t>* stamp) {
    // The results are emptied first, but on failure steps still holds the lines read before the
    // bad one, so they count only when the answer is true.
    steps.clear();
    if (stamp) stamp->reset();
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        ++number;
        // Each line must end with a newline, the last one too; that is how a record cut off in the
        // middle of a line is told from a whole one.
        if (end == std::string::npos) {
            error = "the undo record ends inside line " + std::to_string(number);
            return false;
        }
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (number == 1) {
            if (readHeader(line, stamp)) continue;
            error = "not an undo record of this program";
            return false;
        }
        UndoStep step{UndoStep::Kind::RemoveFile, "", ""};
        if (!readStep(line, step)) {
            error = "the undo record is damaged at line " + std::to_string(number);
            return false;
        }
        steps.push_back(std::move(step));
    }
    // Only an empty text gets here with no line counted. A header alone is valid and gives no
    // steps.
    if (number == 0) {
        error = "the undo record is empty";
        return false;
    }
    return true;
}

void RememberUndo(const std::string& volume, const std::vector<UndoStep>& steps) {
    // Returns before the map access below, which would otherwise create an empty entry for the
    // volume.
    if (steps.empty()) return;
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<UndoStep>& forVolume = kept[volume];
    forVolume.insert(forVolume.end(), steps.begin(), steps.end());
}

std::vector<UndoStep> TakeUndo(const std::string& volume) {
    const std::lock_guard<std::mutex> lock(guard);
    const auto found = kept.find(volume);
    if (found == kept.end()) return {};
    // Moved out and erased under one lock, so two callers cannot both get the same steps.
    std::vector<UndoStep> steps = std::move(found->second);
    kept.erase(found);
    return steps;
}

FileIdentity IdentityOf(const struct stat& status) {
    return {status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

std::vector<UndoStep> TakeUndoIf(const std::function<bool(const UndoStep&)>& done) {
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<UndoStep> taken;
    for (auto volume = kept.begin(); volume != kept.end();) {
        std::vector<UndoStep>& steps = volume->second;
        std::vector<UndoStep> staying;
        // done is asked before the step is moved. With A, B and C kept and done true for B alone,
        // B is taken while A and C stay in their order. done must not call the functions here that
        // lock guard, which is already held.
        for (UndoStep& step : steps) (done(step) ? taken : staying).push_back(std::move(step));
        steps = std::move(staying);
        // Erasing returns the following entry, which is why the loop header has no increment; an
        // emptied volume leaves the map here.
        volume = steps.empty() ? kept.erase(volume) : std::next(volume);
    }
    return taken;
}

// Returns copies and leaves the store as it was, so the list may be out of date once the lock is
// released.
std::vector<UndoStep> CopiesToPutBack() {
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<UndoStep> putBacks;
    for (const auto& [volume, steps] : kept)
        for (const UndoStep& step : steps)
            if (step.kind == UndoStep::Kind::PutBack) putBacks.push_back(step);
    return putBacks;
}

}  // namespace kyd
