#include "testing/plvtest.h"
TEST(Placeholder, Builds) {}
