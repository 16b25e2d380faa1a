#include <gtest/gtest.h>

#include "e2e/programs.h"

namespace qm::e2e {
namespace {

// Run first, on its own, as the set-up step of the end-to-end tests: makes
// the Wine prefix that every Windows run uses.
TEST(WinePrefix, IsReady) { EXPECT_EQ(wine_prefix_error(), ""); }

}  // namespace
}  // namespace qm::e2e
