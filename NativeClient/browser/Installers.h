#pragma once
// Downloads and installers: the installer-command table, where downloads go, and the start of a
// downloaded installer. An installer starts only when "<file>.sig" holds a signature of it by a
// signer listed in the registry (platform/codesign), a multi-string value "name:public key" each:
// an empty or missing list refuses every installer.
#include <map>
#include <string>

inline constexpr const char* InstallerSignersKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\NativeClient";
inline constexpr const char* InstallerSignersValue = "InstallerSigners";

// Extension (lower case, with its dot) -> command template; "{}" stands for the file's path.
const std::map<std::string, std::string>& InstallerCommands();

// From the last "." of the whole text to its end, A-Z lowered; "" without a dot.
std::string GetFileExtension(const std::string& text);
bool IsInstaller(const std::string& extension);

// A suggested name as a plain file name: "/", "\", quotes and control characters become "_", so
// does every ".."; an empty result is "download".
std::string CleanDownloadName(const std::string& suggested);

// The private folder of downloaded installers under the mapped %TEMP%, with its final "/".
std::string InstallerFolder();
std::string GetInstallerPath(const std::string& name);
// The user's Downloads folder (platform/env) and the name.
std::string GetDownloadPath(const std::string& name);
// The template of extension with its first "{}" replaced by the quoted path.
std::string GetInstallerCommand(const std::string& path, const std::string& extension);

// Verifies the installer at path against its signature file (signaturePath; "" is "<path>.sig")
// and the signer list, makes it executable and starts its command detached (no shell, standard
// streams on /dev/null, in the installer's folder). False, with the reason in why, when any step
// fails; nothing runs then.
bool StartInstaller(const std::string& path, const std::string& extension, std::string& why,
                    const std::string& signaturePath = "");
