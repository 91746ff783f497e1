#pragma once
// Start of a child program whose standard input, output and error are pipes.
#include <string>
#include <sys/types.h>
#include <vector>

namespace VormUtil {

// Runs the command line path + (arguments empty ? "" : " " + arguments) without a shell, split
// into the child's argv by the Windows C run-time rules; "X.exe" runs the program X. On success
// input is the write end of the child's standard input, output and error the read ends of its
// standard output and error, all close-on-exec and owned by the caller, and process the child's
// id; the child is reaped when it ends. A command line longer than 259 characters, or a program
// that cannot be started, gives false with every descriptor closed and all outputs -1.
bool spawnWithPipes(const std::string& path, const std::string& arguments, int& input, int& output, int& error,
                    pid_t& process);

// The same start with an argument list: the child's argv is the program followed by arguments,
// each element unchanged (nothing is split, quoted or read by a shell), and its standard error is
// /dev/null, so that a child whose errors nobody reads can still write them. The command line
// that path and arguments make, joined by blanks, is bounded by the same 259 characters.
bool spawnWithPipes(const std::string& path, const std::vector<std::string>& arguments, int& input, int& output,
                    pid_t& process);

}  // namespace VormUtil
