#pragma once
// The request service: the extension link over two descriptors, the dispatcher, the version
// record and the native methods, served until the link ends; running requests finish first.
namespace kyd {

// Returns the exit code.
int ServeRequests(int readDescriptor, int writeDescriptor);

}  // namespace kyd
