#pragma once
// Text constants of the file store. The format texts are written into stored metadata: they never
// change. None of them ends in "ENC", so a descriptor such as DEFAULTENC + ":ZIP" can never be
// mistaken for the "ENC:ZIP" packed-flashware form.
#include <string>

namespace Vorm::Fs {

namespace Formats {
inline const std::string NONE = "NONE";
inline const std::string GZIP = "GZIP";
inline const std::string AESENC = "AES";
inline const std::string DEFAULTENC = "DEFAULT";
inline const std::string IDEAENC = "IDEA";
inline const std::string DDP = "DDP";
inline const std::string PKZIP = "PKZIP";
inline const std::string PDX = "PDX";
}  // namespace Formats

namespace Caches {
// Every cache, in listings.
inline const std::string ANY = "*";
// The current default cache; an empty cache name selects it as well.
inline const std::string DEFAULT = "";
}  // namespace Caches

namespace Categories {
inline const std::string ANY = "*";
// The data files of flash sessions.
inline const std::string FLASH = "FLASH";
}  // namespace Categories

namespace MetaData {
// Metadata key of the format a stored file is encoded with.
inline const std::string FORMAT = "format";
}  // namespace MetaData

}  // namespace Vorm::Fs
