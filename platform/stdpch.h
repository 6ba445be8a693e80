// The standard library headers that the user-mode libraries include, most of
// them through their own headers: precompiled once per build for all of them
// (plv_std_pch in the top CMakeLists.txt). Included only so, once, and
// without a guard: gcc warns of one in the file it compiles.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
