#include <gtest/gtest.h>
#include "buffers/Info.h"
TEST(Info, Placeholder) { zeridez::TInfo T(7); EXPECT_EQ(T.GetCell(0, 0), 0u); }
