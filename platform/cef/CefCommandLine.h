#pragma once
// Command lines: a program, switches "--name" or "--name=value" and other arguments. Switch
// names compare without case; a switch without value reads as "", a later one replaces an
// earlier one of the same name; "--" ends the switches.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/CefBase.h"

class CefCommandLine : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefCommandLine> CreateCommandLine();
    // The browser process's command line (set when the layer is initialised), or none.
    static CefRefPtr<CefCommandLine> GetGlobalCommandLine();
    static void SetGlobalCommandLine(CefRefPtr<CefCommandLine> commandLine);

    void InitFromArgv(int argc, const char* const* argv);
    // Splits the text by the Windows C run-time rules first.
    void InitFromString(const CefString& commandLine);

    CefRefPtr<CefCommandLine> Copy() const;
    CefString GetProgram() const;
    std::vector<CefString> GetArgv() const;
    // The parts joined by blanks; parts with blanks or quotes are quoted.
    CefString GetCommandLineString() const;

    bool HasSwitches() const;
    bool HasSwitch(const CefString& name) const;
    CefString GetSwitchValue(const CefString& name) const;
    void AppendSwitch(const CefString& name);
    void AppendSwitchWithValue(const CefString& name, const CefString& value);
    std::vector<CefString> GetArguments() const;

private:
    struct Part {
        std::string text;  // as given
        std::string name;  // lower case; empty for a non-switch argument
        std::string value;
        bool isSwitch = false;
    };
    static Part parse(const std::string& text, bool switchesEnded);

    mutable std::mutex lock_;
    std::string program_;
    std::vector<Part> parts_;

    IMPLEMENT_REFCOUNTING(CefCommandLine);
};
