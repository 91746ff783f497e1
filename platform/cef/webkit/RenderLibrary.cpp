/*
 * Derives the render library's folder from the program's path and checks that it holds a library.
 */
#include "platform/cef/webkit/RenderLibrary.h"

#include <filesystem>
#include <system_error>

#include "platform/cef/CefApp.h"
#include "platform/env/Environment.h"

std::string CefRenderLibraryFolder() {
    const auto program = vorm::platform::programFile();
    // Uses the full file name, so "/opt/app/client" gives "/opt/app/client-render".
    return (program.parent_path() / (program.filename().string() + "-render")).string();
}

std::string CefCheckRenderLibrary() {
    namespace fs = std::filesystem;
    const std::string folder = CefRenderLibraryFolder();
    // With an error code, a missing folder ends the loop instead of throwing and leads to the
    // message below.
    std::error_code error;
    // The engine loads every shared library of the folder.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".so" && it->is_regular_file(error)) return {};
    return "No render library in " + folder + ": pages get no page objects (VormHost and the extensions)";
}
