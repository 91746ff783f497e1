#pragma once
// The request service: the extension link over two descriptors, the dispatcher, the version
// record and the native methods, served until the link ends; running requests finish first.
// The flashware library must load first: without it nothing is served (exit code 1).
namespace kyd {

// Returns the exit code.
int ServeRequests(int readDescriptor, int writeDescriptor);

}  // namespace kyd
