/*
 * Reads the header text into a DDPHeader and turns a std::exception met on the way into one
 * runtime_error, so the caller learns that the header is bad, not why.
 */
#include "RuntimeLibrary/DDPHeader.h"

#include <exception>
#include <stdexcept>

#include "outside/Valdex/Valdex.h"

namespace Vorm::DDP {

DDPHeader parseDDPHeader(const std::string& text) {
    try {
        const COtxValue json = OTX::FromJSON(text);
        DDPHeader header;
        header.filetype = OTX::GetParameter(json, "filetype", OTX::StringType).String();
        header.version = OTX::GetParameter(json, "version", OTX::IntegerType).Int();
        return header;
    } catch (const std::exception&) {
        throw std::runtime_error("Invalid DDP header");
    }
}

}  // namespace Vorm::DDP
