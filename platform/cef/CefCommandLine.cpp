/*
 * Holds a command line as a program and an ordered list of parts, each already classed as a switch
 * or a plain argument. Argument vectors, split strings and appended switches all go through parse,
 * which keeps the given text for rebuilding the line and a lower-case name for lookups. Each
 * object guards its own contents with a lock; another lock guards the global pointer.
 */
#include "platform/cef/CefCommandLine.h"

#include <algorithm>
#include <cctype>

#include "platform/process/CommandLine.h"

namespace {

// Guards just the pointer below; the command line it refers to has its own lock.
std::mutex globalLock;
CefRefPtr<CefCommandLine> globalCommandLine;

std::string lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
    // of UTF-8 text can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine; }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    std::lock_guard guard(globalLock);
    return globalCommandLine;
}

void CefCommandLine::SetGlobalCommandLine(CefRefPtr<CefCommandLine> commandLine) {
    std::lock_guard guard(globalLock);
    globalCommandLine = std::move(commandLine);
}

// Splits at the first "=": "--Mode=a=b" gives the name "mode" and the value "a=b". A bare "--", a
// single-dash text, or anything after the end of switches stays a plain argument.
CefCommandLine::Part CefCommandLine::parse(const std::string& text, bool switchesEnded) {
    Part part;
    part.text = text;
    if (switchesEnded || text.size() < 3 || text.compare(0, 2, "--") != 0) return part;
    const size_t eq = text.find('=');
    part.isSwitch = true;
    part.name = lower(text.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
    if (eq != std::string::npos) part.value = text.substr(eq + 1);
    return part;
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
    std::lock_guard guard(lock_);
    program_.clear();
    parts_.clear();
    bool ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string text = argv[i] ? argv[i] : "";
        if (i == 0) {
            program_ = text;
            continue;
        }
        // The first "--" is not stored; "app --a -- --b" gives the switch "a" and the argument
        // "--b".
        if (!ended && text == "--") {
            ended = true;
            continue;
        }
        parts_.push_back(parse(text, ended));
    }
}

void CefCommandLine::InitFromString(const CefString& commandLine) {
    const std::vector<std::string> parts = vorm::platform::splitCommandLine(commandLine);
    std::vector<const char*> argv;
    // These pointers borrow from parts, which must outlive the call; InitFromArgv copies the
    // texts.
    for (const auto& part : parts) argv.push_back(part.c_str());
    InitFromArgv(static_cast<int>(argv.size()), argv.data());
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() const {
    CefRefPtr<CefCommandLine> copy = new CefCommandLine;
    std::lock_guard guard(lock_);
    copy->program_ = program_;
    copy->parts_ = parts_;
    return copy;
}

CefString CefCommandLine::GetProgram() const {
    std::lock_guard guard(lock_);
    return program_;
}

std::vector<CefString> CefCommandLine::GetArgv() const {
    std::lock_guard guard(lock_);
    std::vector<CefString> argv{program_};
    for (const auto& part : parts_) argv.emplace_back(part.text);
    return argv;
}

CefString CefCommandLine::GetCommandLineString() const {
    std::string text;
    // GetArgv takes lock_ itself, and the mutex is not recursive, so this method must not hold it
    // here.
    for (const auto& part : GetArgv()) {
        if (!text.empty()) text += ' ';
        text += vorm::platform::quoteCommandLineArgument(part);
    }
    return text;
}

bool CefCommandLine::HasSwitches() const {
    std::lock_guard guard(lock_);
    return std::any_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.isSwitch; });
}

bool CefCommandLine::HasSwitch(const CefString& name) const {
    const std::string key = lower(name);
    std::lock_guard guard(lock_);
    return std::any_of(parts_.begin(), parts_.end(), [&](const Part& p) { return p.isSwitch && p.name == key; });
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
    const std::string key = lower(name);
    std::lock_guard guard(lock_);
    // Searching from the back lets the last of several equal switches win. An absent switch also
    // gives ""; HasSwitch tells the two apart.
    for (auto it = parts_.rbegin(); it != parts_.rend(); ++it)
        if (it->isSwitch && it->name == key) return it->value;
    return {};
}

void CefCommandLine::AppendSwitch(const CefString& name) {
    std::lock_guard guard(lock_);
    // The name comes without dashes. Passing false makes it a switch even if the parsed line had
    // ended its switches with "--".
    parts_.push_back(parse("--" + name, false));
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
    std::lock_guard guard(lock_);
    parts_.push_back(parse("--" + name + "=" + value, false));
}

std::vector<CefString> CefCommandLine::GetArguments() const {
    std::lock_guard guard(lock_);
    std::vector<CefString> arguments;
    for (const auto& part : parts_)
        if (!part.isSwitch) arguments.emplace_back(part.text);
    return arguments;
}
