#include "kestrine_common/binio.hpp"

#include <gtest/gtest.h>

namespace bin = kestrine_common::bin;

TEST(Binio, Placeholder) { EXPECT_TRUE(true); }
