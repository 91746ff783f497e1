#pragma once
// The legacy dealer tools, by "legacyToolId": 1 and 2 the Fenk Q47 tool (1 through its registered
// starter when there is one), 4 the Drovik tool; other ids fail with "Invalid_LegacyToolId: N is
// not supported.". "IsLegacyToolInstalled" tells whether the tool's program file exists,
// "IsLegacyToolRunning" whether a process holds its named mutex, "LaunchLegacyTool" starts it
// (no shell: the program with its one argument, in the tool's folder, the tool's PATH additions
// made absolute and appended to PATH) and answers {} once it started; a start that fails answers
// "Failed to launch legacy tool (N). Launching KYD with admin rights might solve the issue.".
#include <string>
#include <vector>

#include "extension/NativeMethodInterface.h"

namespace kyd {

// How a tool is started.
struct LaunchPlan {
    std::string folder;
    std::string program;                     // full path
    std::vector<std::string> arguments;      // each one argument
    std::vector<std::string> pathAdditions;  // absolute folders
};

// The plan for id; throws the refusal for an unknown id.
LaunchPlan LegacyToolLaunchPlan(int id);

class IsLegacyToolInstalled : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;
};

class IsLegacyToolRunning : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;
};

class LaunchLegacyTool : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;
};

}  // namespace kyd
