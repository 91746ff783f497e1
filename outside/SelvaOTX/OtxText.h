#pragma once
// Text forms of literal values, shared by the loader and the conversion terms.
#include <cstdint>
#include <optional>
#include <string_view>

#include "outside/SelvaOTX/OtxType.h"
#include "outside/Valdex/COtxValue.h"

namespace selvaotx::detail {

// Decimal integer with an optional sign; nothing else, no surrounding space.
std::optional<int64_t> parseInteger(std::string_view text);
// A finite double in decimal or exponent form ("1", "-2.5", "1e3").
std::optional<double> parseFloat(std::string_view text);
// xsd:boolean: "true", "false", "1", "0".
std::optional<bool> parseBoolean(std::string_view text);
// An even number of hex digits, either case.
std::optional<OTX::Bytes> parseHex(std::string_view text);
// A value of a simple kind (Boolean, Integer, Float, String, ByteField) in the forms above;
// nullopt for invalid text or another kind.
std::optional<COtxValue> parseScalar(Kind kind, std::string_view text);

}  // namespace selvaotx::detail
