// The temp-folder log file: a header starts the file anew, lines append
// with their time, counted writes write exactly their bytes, wide lines go
// as UTF-8, and a log folder that cannot be made disables the logger.
#include "console/eventlogger.h"

#include "fs/fsmap.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <regex>

namespace {
class EventLoggerTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"C:\\Temp"));
        ASSERT_EQ(plvfs::MapPath(u"C:\\Temp\\Setup\\post.log", File), 0);
    }
    void TearDown() override
    {
        SetEnvironmentVariableW(u"TMP", NULL);
        PlvRootTest::TearDown();
    }
    std::string File;
};

TEST_F(EventLoggerTest, HeaderLinesAndCountedWrites)
{
    {
        TempdirEventLogger Old;
        ASSERT_TRUE(Old.Open(u"Setup", u"post.log", "old header\n"));
        Old.WriteLine("old line");
    }
    TempdirEventLogger Log;
    ASSERT_TRUE(Log.Open(u"\\Setup", u"\\post.log", "Post-setup log\n"));
    EXPECT_EQ(std::u16string(Log.Path.GetText()), u"C:\\Temp\\Setup\\post.log");
    Log.WriteLine("first step");
    Log.WriteLineW(u"Gr\u00fc\u00dfe");
    EXPECT_EQ(Log.Write("abc\0def", 7), 0u);
    EXPECT_EQ(Log.Write("xyz\n", -1), 0u);
    EXPECT_EQ(Log.WriteW(u"\u20acuro", 2), 0u);
    EXPECT_EQ(Log.WriteFormat("%d-%s\n", 7, "seven"), 0u);
    std::string Text = PlvTest_ReadFile(File);
    std::regex Expected("Post-setup log\n"
                        "\\[\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d\\] first step\n"
                        "\\[\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d\\] Gr\xc3\xbc\xc3\x9f" "e\n");
    std::smatch M;
    ASSERT_TRUE(std::regex_search(Text, M, Expected)) << Text;
    EXPECT_EQ(M.position(0), 0);
    EXPECT_EQ(Text.substr((size_t)M.length(0)), std::string("abc\0defxyz\n\xe2\x82\xac" "u7-seven\n", 23));

    // Without a header the file goes on.
    TempdirEventLogger Again;
    ASSERT_TRUE(Again.Open(u"Setup", u"post.log", nullptr));
    Again.Write("more", -1);
    EXPECT_EQ(PlvTest_ReadFile(File), Text + "more");
}

TEST_F(EventLoggerTest, AFolderThatCannotBeMadeDisablesTheLogger)
{
    // A file stands where the log folder would be.
    TempdirEventLogger Blocker;
    ASSERT_TRUE(Blocker.Open(nullptr, u"Setup", "x"));
    TempdirEventLogger Log;
    EXPECT_FALSE(Log.Open(u"Setup", u"post.log", "header"));
    EXPECT_FALSE(Log.Enabled);
    EXPECT_EQ(Log.Write("lost", -1), 0u);
    EXPECT_EQ(Log.WriteFormat("%s", "lost"), 0u);
}
}
