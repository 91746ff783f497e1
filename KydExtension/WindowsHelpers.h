#pragma once
// Small helpers that several native methods share: a JSON array of names, character removal, the
// installer queries, registry strings and the English sentences of system error codes. None keeps
// state; all may run on several workers at once.
#include <list>
#include <map>
#include <string>
#include <vector>

namespace kyd {

// The JSON array text of names (escaped by the value library). Throws std::runtime_error
// "Failed due to Internal error" for no names, an empty table or more names than table entries.
std::string JsonArrayOfStrings(const std::list<std::string>& names, const std::vector<std::string>& table);

// text without any occurrence of c.
std::string RemoveCharacter(const std::string& text, char c);

// The first product code installed under upgradeCode, else "Not installed".
std::string GetRelatedProductCode(const std::string& upgradeCode);
// {"name": installed product name, "version": version text}; each "Not installed" on its own
// when unknown.
std::map<std::string, std::string> GetProductNameAndVersion(const std::string& productCode);

// The value name of root\subKey as text, up to its first NUL; at most 512 bytes are read, its
// type is not checked. Throws std::runtime_error with GetSystemErrorText of the failure (2 for a
// missing key or value, 234 for a value that does not fit, 13 for an unreadable registry file).
std::string ReadRegistryString(const std::string& root, const std::string& subKey, const std::string& name);

// The English sentence of a system error code, without line ends; "" for a code without one.
std::string GetSystemErrorText(unsigned long code);

}  // namespace kyd
