#pragma once
// Process-wide start of the XML library. Every entry point of the helper calls it; code that uses
// Xerces-C directly (XPath on a parsed document, say) may call it too. The library is started once,
// thread-safely, and never terminated, so documents may live until the process ends.
namespace vorm::xml {

// Starts Xerces-C on the first call; later calls return at once. Throws std::runtime_error when the
// library cannot start (the next call tries again).
void ensureInitialised();

}  // namespace vorm::xml
