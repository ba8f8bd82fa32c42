#include <gtest/gtest.h>

#include "support/NetNamespace.h"

int main(int argc, char** argv)
{
    // Before gtest or anything else can start a thread. A failure is reported by the tests,
    // which need the namespace.
    lunvestra::test::NetNamespace::Enter();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
