#include "testing/buildfile.h"

#include <map>
#include <mutex>
#include <string>

const char* PlvTest_BuildFile(const char* Relative)
{
    static std::mutex Lock;
    static std::map<std::string, std::string> Paths;
    std::lock_guard<std::mutex> Hold(Lock);
    auto Found = Paths.try_emplace(Relative, std::string(PLV_BUILD_DIR) + "/" + Relative).first;
    return Found->second.c_str();
}
