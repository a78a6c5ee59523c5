/*
 * Defines the one zero-initialised state object that the verification code shares.
 */
#include "security/verify/state.h"

namespace security::verify {

constinit State state = {};

}  // namespace security::verify
