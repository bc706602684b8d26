#include "shell/base/BaseError.h"
#include <gtest/gtest.h>
TEST(X, Y) {}
