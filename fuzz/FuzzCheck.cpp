/*
 * Turns off the platform log's echo for the fuzz targets.
 */
#include "FuzzCheck.h"

#include <lm_host_platform.h>

namespace lm::fuzz {

void quietLog() {
    platform::setLogEcho(false);
}

}  // namespace lm::fuzz
