/*
 * Turns the build's macros into values for the program. The strings are function-local statics, so
 * their references stay valid and are ready whenever first asked for.
 */
#include "NativeClient/common/BuildSettings.h"

#ifndef VORM_NC_PRODUCTION_URL
#error "VORM_NC_PRODUCTION_URL must be set by the build"
#endif

namespace BuildSettings {

const std::string& ProductionServerUrl() {
    static const std::string url = VORM_NC_PRODUCTION_URL;
    return url;
}

const std::string& TrainingServerUrl() {
    static const std::string url = VORM_NC_TRAINING_URL;
    return url;
}

// ComposeStartUrl searches an upper-cased role, so a lower-case letter here would never match.
char FirstCustomerRoleLetter() { return VORM_NC_ROLE_LETTER_OIDC[0]; }
char SecondCustomerRoleLetter() { return VORM_NC_ROLE_LETTER_SAML[0]; }

const std::string& DeveloperGateDigest() {
    static const std::string digest = VORM_NC_DEVELOPER_DIGEST;
    return digest;
}

}  // namespace BuildSettings
