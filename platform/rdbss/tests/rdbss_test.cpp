#include "testdriver.h"
#include "testing/plvtest.h"
TEST(Placeholder, Builds) {}
