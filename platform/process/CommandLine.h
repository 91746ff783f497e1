#pragma once
// Windows command lines on Linux: one command text is split into the argv that a Windows C
// run-time program would see, and "X.exe" names the program X in the same folder.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorm::platform {

// Longest command line a child may be started with (a 260-byte buffer with its NUL).
inline constexpr std::size_t MaxCommandLineLength = 259;

// Splits a command line by the C run-time rules. The program name (first part) ends at a blank
// or tab outside quotes; quotes in it only group and backslashes are plain. In the other parts
// 2n backslashes before a quote give n backslashes and the quote groups (inside a quoted
// stretch, "" gives one literal quote), 2n+1 backslashes before a quote give n backslashes and a
// literal quote, other backslashes are plain.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// An argument after the program name, quoted so that splitCommandLine reads it back unchanged:
// as it is when not empty and free of blanks, tabs and quotes; else in quotes, each quote escaped
// and the backslashes before a quote or the closing quote doubled.
std::string quoteCommandLineArgument(std::string_view part);

// The program file to run for a Windows program path: '\' becomes '/', and a trailing ".exe"
// (any case) is dropped, so "dir\X.exe" runs "dir/X".
std::string programForPath(std::string_view path);

}  // namespace vorm::platform
