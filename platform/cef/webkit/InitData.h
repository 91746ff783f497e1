#pragma once
// What the browser process hands to the render library of every web process.
#include <map>
#include <string>
#include <vector>

#include <glib.h>

struct CefRenderInitData {
    std::vector<std::string> argv;                 // the render process's command line
    std::string programDirectory;                  // folder of the program's file
    std::map<std::string, std::string> extraInfo;  // of the browser that the process serves

    GVariant* toVariant() const;  // floating reference
    static CefRenderInitData fromVariant(GVariant* data);
};

// User messages that the layer itself exchanges between the processes start with this text;
// process messages of the program never do.
inline constexpr const char* CefLayerMessagePrefix = "vorm-cef:";
inline constexpr const char* CefConsoleMessageName = "vorm-cef:console";
// Browser to page: load an address (second) into the sub-frames that show another (first).
inline constexpr const char* CefLoadFrameMessageName = "vorm-cef:load-frame";
// Page to browser: the engine refused to load an address (first) into a sub-frame, saying why
// (second); it starts no load the browser could see.
inline constexpr const char* CefFrameRefusedMessageName = "vorm-cef:frame-refused";
// Browser to page, answered by the page's main thread at once: whether it still answers at all.
inline constexpr const char* CefPingMessageName = "vorm-cef:ping";
