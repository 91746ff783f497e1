#pragma once
// The QApplication of a windowed tool. Where no window system can be had (no display, a display
// that does not answer, no platform plugin) Qt would abort; here the program ends with exit
// code 1 and one line on standard error instead, "<program>: <reason>". Qt's own messages of a
// start that works are passed on as usual.
#include <QApplication>
#include <QString>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VormUtil {

namespace qtstart {

inline const char*& program() {
    static const char* name = "";
    return name;
}

inline std::vector<std::pair<QtMsgType, QString>>& held() {
    static std::vector<std::pair<QtMsgType, QString>> messages;
    return messages;
}

inline std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Why no window could be opened, from the settings Qt starts with.
inline std::string noWindowReason() {
    const std::string platform = variable("QT_QPA_PLATFORM");
    if (platform.empty() || platform.rfind("xcb", 0) == 0) {
        const std::string x11 = variable("DISPLAY");
        if (!x11.empty()) return "Cannot open the display \"" + x11 + "\"";
        if (platform.empty() && variable("WAYLAND_DISPLAY").empty())
            return "No display: neither DISPLAY nor WAYLAND_DISPLAY is set";
        if (!platform.empty()) return "No display: DISPLAY is not set";
    }
    return "Cannot start the window system \"" + (platform.empty() ? std::string("default") : platform) + "\"";
}

inline void whileStarting(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        held().emplace_back(type, message);
        return;
    }
    const std::string line = std::string(program()) + ": " + noWindowReason() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(1);
}

}  // namespace qtstart

// argc must outlive the application (QApplication keeps a reference to it).
inline std::unique_ptr<QApplication> openApplication(int& argc, char** argv, const char* program) {
    qtstart::program() = program;
    const QtMessageHandler before = qInstallMessageHandler(qtstart::whileStarting);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(before);
    for (const auto& [type, message] : qtstart::held())
        if (before) before(type, QMessageLogContext(), message);
    qtstart::held().clear();
    return application;
}

}  // namespace VormUtil
