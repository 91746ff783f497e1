/*
 * Orders and equates keys by their joined text, so "a:b" with type "c" and "a" with type "b:c" are
 * one key.
 */
#include "RuntimeLibrary/DDPEntryKey.h"

namespace Vorm::DDP {

std::string DDPEntryKey::Text() const { return name + ":" + type; }

int compare(const DDPEntryKey& a, const DDPEntryKey& b) { return a.Text().compare(b.Text()); }

bool operator<(const DDPEntryKey& a, const DDPEntryKey& b) { return compare(a, b) < 0; }

bool operator==(const DDPEntryKey& a, const DDPEntryKey& b) { return compare(a, b) == 0; }

}  // namespace Vorm::DDP
