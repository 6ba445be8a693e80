// The user's temporary folder (C:\temp) and the client's cache folder
// (C:\cache) in a test's root: made and set for the test, and put back
// after it.
#pragma once

#include "support/lvsupcore.h"
#include "support/texthelpers.h"
#include "testing/plvtest.h"

#include <cstring>
#include <filesystem>
#include <string>

class TempAndCacheFolders {
public:
    void Set(const std::string& Root)
    {
        std::filesystem::create_directories(Root + "/C/temp");
        std::filesystem::create_directories(Root + "/C/cache");
        ASSERT_TRUE(SetEnvironmentVariableW(u"TEMP", u"C:\\temp"));
        ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"C:\\temp"));
        memcpy(m_savedCache, LvsupModuleCore.CacheFolder, sizeof m_savedCache);
        Wide_CopyN(u"C:\\cache", MAX_PATH, LvsupModuleCore.CacheFolder);
    }
    void Restore()
    {
        memcpy(LvsupModuleCore.CacheFolder, m_savedCache, sizeof m_savedCache);
        SetEnvironmentVariableW(u"TEMP", NULL);
        SetEnvironmentVariableW(u"TMP", NULL);
    }

private:
    WCHAR m_savedCache[MAX_PATH] = {};
};
