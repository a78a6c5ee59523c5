#include "launch/state.h"

namespace launch {

constinit State state = {};

}  // namespace launch
