/*
 * Joins a folder and a relative path and keeps each distinct result in a process-wide map.
 */
#include "testing/buildfile.h"

#include <map>
#include <mutex>
#include <string>

static const char* FullPath(const char* Folder, const char* Relative)
{
    static std::mutex Lock;
    static std::map<std::string, std::string> Paths;
    std::string Path = std::string(Folder) + "/" + Relative;
    std::lock_guard<std::mutex> Hold(Lock);
    // Map nodes do not move on insertion, so earlier pointers stay valid.
    return Paths.try_emplace(Path, Path).first->second.c_str();
}

const char* PlvTest_BuildFile(const char* Relative)
{
    return FullPath(PLV_BUILD_DIR, Relative);
}

const char* PlvTest_SourceFile(const char* Relative)
{
    return FullPath(PLV_SOURCE_DIR, Relative);
}
