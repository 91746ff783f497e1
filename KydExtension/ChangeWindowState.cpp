/*
 * Hides or shows the main window of this process's grandparent. The command is read first, then
 * the window is looked up, and only then is the command checked, so a missing window is reported
 * ahead of an unsupported command. A standard exception from any of these steps is logged with its
 * cause and replaced by one general error.
 */
#include "KydExtension/ChangeWindowState.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "platform/x11window/MainWindow.h"

namespace kyd {

namespace {

constexpr std::int32_t Hide = 0;
constexpr std::int32_t Show = 5;

}  // namespace

COtxValue ChangeWindowState::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logTRACE, "ChangeWindowState::NativeMethod") << "";
    // Declared outside the try so that the handler can name it; it is still 0 there when reading
    // the parameter is what failed.
    std::int32_t command = 0;
    try {
        // The low 32 bits of the number are the command.
        command = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(OTX::GetParameter(parameters, "windowState", OTX::EmptyType).Int()));
        const pid_t owner = vorm::platform::parentProcess(::getppid());
        vorm::platform::MainWindow windows;
        const auto window = windows.find(owner);
        if (!window) throw std::runtime_error("Cannot find main window.");
        if (command != Hide && command != Show) {
            throw std::runtime_error("Invalid_WindowState: Code(" + std::to_string(command) + ") is not supported.");
        }
        if (command == Hide) {
            windows.hide(*window);
        } else {
            windows.show(*window);
        }
        return COtxMap();
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "ChangeWindowState::NativeMethod") << "Exception changing window state: " << e.what();
        throw std::runtime_error("Failed to change window state (" + std::to_string(command) + ").");
    }
}

}  // namespace kyd
