#include "ErrnoText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The same text as std::strerror, known and unknown values alike, whichever strerror_r form the C
// library has.
TEST(ErrnoTextTest, MatchesStrerror) {
    for (int error : {0, ENOENT, EACCES, EINTR, ENOSPC, -1, 4095, 123456}) {
        SCOPED_TRACE(error);
        const std::string expected = std::strerror(error);
        EXPECT_EQ(lm::errnoText(error), expected);
    }
}

}  // namespace
