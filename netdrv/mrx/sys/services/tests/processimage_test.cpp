// Image names of processes and the create's rules by the current process.
#include "processimage.h"

#include "apprules.h"
#include "settings.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

namespace {

class ProcessImageTest : public PlvRootTest {
protected:
    // The member copy keeps the characters alive after the caller's string is gone, since the test
    // kernel is handed a bare pointer. The name is tied to the current process id, which is the
    // process the tested functions ask about.
    void SetImage(const std::u16string& Path)
    {
        Stored = Path;
        NtTest_SetProcessImageName((ULONG)(ULONG_PTR)PsGetCurrentProcessId(), Stored.c_str());
    }
    void TearDown() override
    {
        // Clears the name before Stored is destroyed with the fixture, so that no pointer into it
        // stays registered.
        NtTest_SetProcessImageName((ULONG)(ULONG_PTR)PsGetCurrentProcessId(), nullptr);
        PlvRootTest::TearDown();
    }
    std::u16string Stored;
};

UNICODE_STRING View(const char16_t* Text)
{
    UNICODE_STRING V;
    RtlInitUnicodeString(&V, Text);
    return V;
}

}  // namespace

TEST_F(ProcessImageTest, LastComponentOfTheImagePath)
{
    SetImage(u"\\Device\\HarddiskVolume1\\Windows\\notepad.exe");
    WCHAR Buffer[64];
    ASSERT_EQ(STATUS_SUCCESS, Process_GetCurrentImageName(Buffer, sizeof Buffer));
    EXPECT_EQ(u"notepad.exe", std::u16string(Buffer));
    EXPECT_TRUE(Process_CurrentIs(u"NOTEPAD.EXE"));
    EXPECT_FALSE(Process_CurrentIs(u"notepad"));

    // Cut to the buffer less its terminator.
    WCHAR Small[6];
    // Six characters leave room for five and the terminator, so "notep" is delivered along with
    // the error status.
    EXPECT_EQ(STATUS_NAME_TOO_LONG, Process_GetCurrentImageName(Small, sizeof Small));
    EXPECT_EQ(u"notep", std::u16string(Small));
    // The name has 11 characters, so 12 with the terminator is the smallest buffer that takes it
    // whole.
    WCHAR Exact[12];
    EXPECT_EQ(STATUS_SUCCESS, Process_GetCurrentImageName(Exact, sizeof Exact));
    EXPECT_EQ(u"notepad.exe", std::u16string(Exact));
}

TEST_F(ProcessImageTest, CreateRulesOfTheCurrentProcess)
{
    struct Case {
        const char16_t* Image;
        const char16_t* Name;
        BOOLEAN WordOwner, Picture;
    } Cases[] = {
        {u"\\x\\WINWORD.EXE", u"wdmaud.drv", TRUE, FALSE},
        {u"\\x\\winword.exe", u"FOO", TRUE, FALSE},
        {u"\\x\\EXCEL.EXE", u"foo", FALSE, FALSE},
        {u"\\x\\WINWORD.EXE", u"bar", FALSE, FALSE},
        {u"\\x\\explorer.exe", u"Folder.JPG", FALSE, TRUE},
        {u"\\x\\explorer.exe", u"folder.png", FALSE, FALSE},
        {u"\\x\\notepad.exe", u"folder.gif", FALSE, FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Image, C.Image + std::char_traits<char16_t>::length(C.Image)));
        SetImage(C.Image);
        UNICODE_STRING Name = View(C.Name);
        EXPECT_EQ(C.WordOwner, Create_IsWordOwnerFile(&Name));
        // With FALSE as the second argument even explorer.exe with Folder.JPG gets FALSE; the
        // Picture column holds the answers for TRUE.
        EXPECT_FALSE(Create_IsSpecialAppOpen(&Name, FALSE));
        EXPECT_EQ(C.Picture, Create_IsSpecialAppOpen(&Name, TRUE));
    }
}
