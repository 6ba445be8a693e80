// The quick copy's progress: the third line's remaining time, throughput
// and total in their forms, and the dialog as the job shows it.
#include "shellext/quickcopy.h"

#include "support/lvsupcore.h"

#include "testing/pictures.h"
#include "testing/plvtest.h"

namespace {

// The texts are checked on both sides of the points where their unit changes, and then the dialog
// is opened by a worker whose counters are set by hand. No file is copied: the dialog is found by
// its title and its lines are read from the window.
TEST(QuickCopyTexts, TimesRatesAndTotalsTakeTheirForms)
{
    // Larger units start only above their limit, and the smaller part is rounded up: 5000 s are 1
    // hr and 1400 s, which gives 24 min, and 121 s give 3 min.
    const struct {
        LONGLONG seconds;
        std::u16string text;
    } Remaining[] = {
        {5000, u"1 hr 24 min remaining."}, {3601, u"1 hr 1 min remaining."}, {3600, u"60 min remaining."},
        {121, u"3 min remaining."},        {120, u"2 min 0 sec remaining."}, {90, u"1 min 30 sec remaining."},
        {61, u"1 min 1 sec remaining."},   {60, u"60 sec remaining."},       {0, u""},
        {-5, u""},
    };
    for (const auto& C : Remaining)
        EXPECT_EQ(CopyRemainingText(C.seconds), C.text) << C.seconds;
    const struct {
        double rate;
        std::u16string text;
    } Rates[] = {
        {1024, u"1024 B/sec"},      {1025, u"1 KB/sec"},    {3.5 * 1048576, u"3.5 MB/sec"},
        {2.0 * 1073741824 + 1, u"2 GB/sec"}, {1, u"an unspecified throughput"},
    };
    for (const auto& C : Rates)
        EXPECT_EQ(CopyThroughputText(C.rate), C.text) << C.rate;
    // 0x100000 bytes are still 1024 KB; one byte more gives 1 MB. The space after the rate stays
    // even when no remaining time follows.
    EXPECT_EQ(CopyTotalText(0x100000, u"1024 B/sec", u""), u"Processing 1024 KB total at 1024 B/sec. ");
    EXPECT_EQ(CopyTotalText(0x100001, u"x", u"5 sec remaining."), u"Processing 1 MB total at x. 5 sec remaining.");
    EXPECT_EQ(CopyTotalText(3ULL << 30, u"x", u""), u"Processing 3 GB total at x. ");
}

class QuickCopyProgressTest : public PlvRootTest {};

TEST_F(QuickCopyProgressTest, TheDialogNamesTheTargetAndWhatIsDone)
{
    PlvFileCopyWorkerMan Man;
    // The line for a finished copy must name the 2 completed items, not the 9 planned.
    Man.totalItems = 9;
    Man.completedItems = 2;
    Man.totalBytes = 0x100000;
    ASSERT_EQ(Man.StartProgress(u"\\\\PLV@srv\\Home\\Projects"), S_OK);
    Man.UpdateCopyLine(NULL);
    HWND Shown = FindWindowW(NULL, u"Kopieren von Dateien nach Lumavault");
    ASSERT_NE(Shown, nullptr);
    Win32TestDialog Person(Shown);
    EXPECT_EQ(Person.Text(PROGDLG_IDC_LINE1), u"Kopieren in Sammlung 'Projects'");
    EXPECT_EQ(Person.Text(PROGDLG_IDC_LINE2), u"Finished copying all 2 files.");
    EXPECT_EQ(PlvTest_PictureFaults(Person, Root() + "/quickcopy-progress.html"), "");
    EXPECT_TRUE(Man.UpdateProgress());
    Man.StopAll();
    EXPECT_FALSE(IsWindow(Shown));
}

}  // namespace
