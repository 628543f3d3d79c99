#include <gtest/gtest.h>

#include "support/fake_network.hpp"

// The fake network starts before any test so that the override variable is in place before the
// core reads it (once per process).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qs::test::FakeNetwork::instance();
    return RUN_ALL_TESTS();
}
