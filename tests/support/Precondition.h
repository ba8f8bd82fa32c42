#pragma once

#include <cstdlib>
#include <cstring>

namespace lunvestra::test {

// True when the environment says CI=true: a test whose precondition is missing (a tool, root, a
// namespace) then fails loudly instead of skipping, so CI never passes without running it.
inline bool InCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace lunvestra::test

// For a GoogleTest body or SetUp(): a missing precondition fails in CI and skips elsewhere.
#define LUNVESTRA_REQUIRE(condition, why)                          \
    do {                                                           \
        if (!(condition)) {                                        \
            if (::lunvestra::test::InCi()) {                       \
                FAIL() << "precondition missing: " << (why);       \
            } else {                                               \
                GTEST_SKIP() << "precondition missing: " << (why); \
            }                                                      \
        }                                                          \
    } while (false)

// For a Qt Test function that found a precondition missing (`why`, a const char*): fails in CI
// and skips elsewhere.
#define LUNVESTRA_QMISSING(why)          \
    do {                                 \
        if (::lunvestra::test::InCi()) { \
            QFAIL(why);                  \
        }                                \
        QSKIP(why);                      \
    } while (false)
