#pragma once
// Writes the library's messages to standard error (descriptor 2), whole, and never to standard
// output. A closed standard error does not raise SIGPIPE in the host: the signal is held back
// for the write and a pending one caused by it is taken away.
#include <string_view>

namespace quenda {

void writeError(std::string_view text);

}  // namespace quenda
