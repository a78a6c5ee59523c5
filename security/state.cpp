#include "security/state.h"

namespace security {

constinit State state = {};

}  // namespace security
