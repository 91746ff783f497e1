#pragma once
// Values fixed when the program is built (CMake cache: VORM_NC_*).
#include <string>

namespace BuildSettings {

// Start pages of the workshop web application.
const std::string& ProductionServerUrl();
const std::string& TrainingServerUrl();
// Role letters: login through the first ("?kc_idp_hint=oidc") or second ("?kc_idp_hint=saml")
// customer login domain.
char FirstCustomerRoleLetter();
char SecondCustomerRoleLetter();
// SHA-256 of the developer-gate value in lower-case hex; empty keeps developer mode off.
const std::string& DeveloperGateDigest();

}  // namespace BuildSettings

// Texts of the program's version list.
inline constexpr const char* ProductName = "Harlund OMBREL Mobile KYD";
inline constexpr const char* ClientVersion = "4.2.0.26";
inline constexpr const char* BuildDateText = "Mon Sep 12 16:58:00 GMTST 2022";
