// What nearly every test file includes, precompiled once per build for all of
// them (plv_test_code in the top CMakeLists.txt). Included only so, once, and
// without a guard: gcc warns of one in the file it compiles.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
