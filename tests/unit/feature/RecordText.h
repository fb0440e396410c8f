// A canonical text of a FeatureInfo, for comparing whole records in tests: every field on a line
// of its own, hash containers sorted, strings quoted so blanks show.
#pragma once

#include <lm/FeatureInfo.h>

#include <string>

namespace lm::test {

std::string describe(const FeatureInfo& info);

}  // namespace lm::test
