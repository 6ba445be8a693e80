/*
 * Checks the special directory entries and the desktop.ini texts that the configuration code
 * builds. Config_BuildSpecialEntries fills the slots of State->SpecialEntries with records that
 * carry their strings packed behind them. Config_ReadParameters takes registry values and formats
 * one text per kind into the global table PlvDesktopIniFiles, with the icon lines depending on
 * PlvIconFile. The fixture loads registry text first and then reads it, and the last test calls
 * the formatter directly on a copy of a template.
 */
#include "desktopini.h"

#include "config.h"
#include "configtest.h"
#include "devstate.h"
#include "direntry.h"
#include "nt/nttest.h"
#include "registry/regstore.h"
#include "settings.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {

// Offset counts characters from the start of the text area, while Length counts bytes, so only
// Length is divided.
std::u16string Packed(PlvDirEntry* Entry, const PackedString& String)
{
    return std::u16string(PlvDirEntry_TextArea(Entry) + String.Offset, String.Length / sizeof(WCHAR));
}

// Weekday has to be 0 as well. A date converted from a system time would carry 3 there, as 20
// January 2010 was a Wednesday.
bool IsFixedDate(const TIME_FIELDS& Time)
{
    return Time.Year == 2010 && Time.Month == 1 && Time.Day == 20 && Time.Hour == 0 && Time.Minute == 0 &&
           Time.Second == 0 && Time.Milliseconds == 0 && Time.Weekday == 0;
}

} // namespace

class SpecialDirTest : public ConfigFixture {
protected:
    void ReadParameters(const std::string& Lines)
    {
        unsigned Line = 0;
        // The key always gets one value that has no bearing on the texts, so it exists even when
        // Lines is empty. If loading fails, the assertion returns before anything is read, and
        // Line tells where the text went wrong.
        ASSERT_EQ(plvreg::LoadFixture("[\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters]\n"
                                      "\"Unrelated\"=dword:1\n" +
                                          Lines,
                                      0, &Line),
                  STATUS_SUCCESS)
            << Line;
        Config_ReadParameters(State);
    }

};

TEST_F(SpecialDirTest, TheThreeEntries)
{
    ASSERT_EQ(Config_BuildSpecialEntries(State), STATUS_SUCCESS);
    const struct {
        PlvSpecialEntry Slot;
        const WCHAR* Handle;
        const WCHAR* LongName;
        const WCHAR* ShortName;
        ULONG Attributes;
    } Cases[] = {
        {PlvSpecialEntry_ProductRoot, u"", u"Lumavault", u"LV", 0x90},
        {PlvSpecialEntry_FurtherPlaces, u"Collection-2", u"(Mehr Umgebungen)", u"M~PLACES", 0x11},
        {PlvSpecialEntry_WebCheckouts, u"Collection-3", u"(Web-Auschecken)", u"W~CHECKS", 0x8000013},
    };
    for (const auto& Case : Cases) {
        PlvDirEntry* Entry = State->SpecialEntries[Case.Slot];
        ASSERT_NE(Entry, nullptr);
        std::u16string Handle = Case.Handle, Long = Case.LongName, Short = Case.ShortName;
        // The 4 stands for the terminators of the handle, the parent handles and the two names.
        // For Collection-2 that is 12 + 17 + 8 + 4 = 41 characters, or 82 bytes after the record.
        EXPECT_EQ(Entry->Size, sizeof(PlvDirEntry) + 2 * (Handle.size() + Long.size() + Short.size() + 4));
        EXPECT_EQ(Packed(Entry, Entry->ObjectHandle), Handle);
        EXPECT_EQ(Packed(Entry, Entry->ParentHandles), u"");
        EXPECT_EQ(Packed(Entry, Entry->LongName), Long);
        EXPECT_EQ(Packed(Entry, Entry->ShortName), Short);
        EXPECT_EQ(Entry->Title.Length, 0);
        EXPECT_EQ(Entry->Attributes, Case.Attributes);
        EXPECT_TRUE(IsFixedDate(Entry->CreationTime));
        EXPECT_TRUE(IsFixedDate(Entry->LastAccessTime));
        EXPECT_TRUE(IsFixedDate(Entry->LastWriteTime));
        EXPECT_TRUE(IsFixedDate(Entry->ChangeTime));
        EXPECT_EQ(Entry->EndOfFile, 0);
        EXPECT_EQ(Entry->AllocationSize, 0);
        // The OR is zero only if all three ids are.
        EXPECT_EQ(Entry->OwnerId | Entry->ModifierId | Entry->LockOwnerId, 0u);
        EXPECT_EQ(Entry->Version, 0);
        // Every text is followed by one NUL character.
        PWCHAR Area = PlvDirEntry_TextArea(Entry);
        EXPECT_EQ(Area[Entry->ShortName.Offset + Short.size()], 0);
        // The last terminator ends exactly where the record's Size says, so no bytes are left
        // over.
        EXPECT_EQ((PUCHAR)(Area + Entry->ShortName.Offset + Short.size() + 1), (PUCHAR)Entry + Entry->Size);
    }
    PlvDirEntry* Places = State->SpecialEntries[PlvSpecialEntry_FurtherPlaces];
    EXPECT_EQ(Places->ObjectHandle.Offset, 0);
    // 12 characters of handle and a terminator give 13. The empty parent string still takes its
    // terminator, giving 14, and 17 characters of long name with theirs give 32.
    EXPECT_EQ(Places->ParentHandles.Offset, 13);
    EXPECT_EQ(Places->LongName.Offset, 14);
    EXPECT_EQ(Places->ShortName.Offset, 32);
}

TEST_F(SpecialDirTest, EntriesWithoutMemory)
{
    // The status expected is STATUS_INSUFFICIENT_RESOURCES. The failure is switched off again
    // before the slots are checked, and all of them have to be null, not just the one that failed.
    NtTest_FailAllocations(1);
    EXPECT_EQ(Config_BuildSpecialEntries(State), (NTSTATUS)0xC000009A);
    NtTest_FailAllocations(0);
    for (PlvDirEntry* Entry : State->SpecialEntries)
        EXPECT_EQ(Entry, nullptr);
}

TEST_F(SpecialDirTest, TemplateRecords)
{
    for (const PlvDesktopIniFile& Template : PlvDesktopIniFiles) {
        EXPECT_EQ(std::u16string(Template.LongName), u"desktop.ini");
        EXPECT_EQ(std::u16string(Template.ShortName), u"desktop.ini");
        EXPECT_EQ(Template.Attributes, 3u);
        EXPECT_TRUE(IsFixedDate(Template.Time));
        // The table holds only fixed data until the parameters are read, and the texts are made
        // then.
        EXPECT_EQ(Template.Text, nullptr);
    }
}

TEST_F(SpecialDirTest, TemplatesWithAndWithoutTheIconFile)
{
    const struct {
        PlvDesktopIni Kind;
        const char* Tip;
        const char* Icon;
    } Defaults[] = {
        {PlvDesktopIni_PersonalCollection, "Your personal files can be found in here.", "3"},
        {PlvDesktopIni_Shortcuts, "Shortcuts to mapped and homeless Collections are kept in here.", "122"},
        {PlvDesktopIni_Workspace, "A workspace for collaborative work.", "121"},
        {PlvDesktopIni_WebCheckouts, "Documents checked out using the web browser inteface are kept in here.", "134"},
    };
    ReadParameters("\"ProgramFolder\"=\"C:\\\\Program Files\\\\LV\\\\\"\n");
    for (const auto& Case : Defaults) {
        ASSERT_NE(PlvDesktopIniFiles[Case.Kind].Text, nullptr);
        // The minus sign belongs to the format: the index 3 appears as IconIndex=-3.
        EXPECT_EQ(std::string(PlvDesktopIniFiles[Case.Kind].Text),
                  std::string("[.ShellClassInfo]\r\nIconFile=C:\\Program Files\\LV\\plvshext.dll\r\nIconIndex=-") +
                      Case.Icon + "\r\nInfoTip=" + Case.Tip + "\r\n");
    }

    // Both the loaded store and its files are removed, so that the second reading finds no
    // ProgramFolder. The texts then have to be formatted anew without the two icon lines, and not
    // kept from the first reading.
    plvreg::ResetForTests();
    std::filesystem::remove_all(Root() + "/registry");
    ReadParameters("");
    for (const auto& Case : Defaults) {
        ASSERT_NE(PlvDesktopIniFiles[Case.Kind].Text, nullptr);
        EXPECT_EQ(std::string(PlvDesktopIniFiles[Case.Kind].Text),
                  std::string("[.ShellClassInfo]\r\nInfoTip=") + Case.Tip + "\r\n");
    }
}

TEST_F(SpecialDirTest, InfoTipsFromTheRegistry)
{
    // The tip is given as UTF-8 and has to come out with the same bytes. A value that is present
    // but empty replaces the built-in tip, which leaves a bare InfoTip line.
    ReadParameters("\"ProgramFolder\"=\"D:\\\\\"\n\"InfoTip.Workspace\"=\"Team r\xC3\xA4ume\"\n"
                   "\"InfoTip.WebCheckouts\"=\"\"\n");
    EXPECT_STREQ(PlvDesktopIniFiles[PlvDesktopIni_Workspace].Text,
                 "[.ShellClassInfo]\r\nIconFile=D:\\plvshext.dll\r\nIconIndex=-121\r\nInfoTip=Team r\xC3\xA4ume\r\n");
    EXPECT_STREQ(PlvDesktopIniFiles[PlvDesktopIni_WebCheckouts].Text,
                 "[.ShellClassInfo]\r\nIconFile=D:\\plvshext.dll\r\nIconIndex=-134\r\nInfoTip=\r\n");
}

TEST_F(SpecialDirTest, FormatAndFree)
{
    // Working on a copy leaves the global record's Text alone.
    PlvDesktopIniFile Template = PlvDesktopIniFiles[0];
    // An empty icon file drops both icon lines, whatever index is passed.
    PlvIconFile[0] = 0;
    ASSERT_EQ(Config_FormatDesktopIni(&Template, 4294967295u, u"Tip"), STATUS_SUCCESS);
    EXPECT_STREQ(Template.Text, "[.ShellClassInfo]\r\nInfoTip=Tip\r\n");
    // The largest index still fits the sized buffer.
    strcpy(PlvIconFile, "X");
    // 4294967295 is the largest 32-bit value and has ten digits, the most an index can need. This
    // call also replaces the text of the one before.
    ASSERT_EQ(Config_FormatDesktopIni(&Template, 4294967295u, u""), STATUS_SUCCESS);
    EXPECT_STREQ(Template.Text, "[.ShellClassInfo]\r\nIconFile=X\r\nIconIndex=-4294967295\r\nInfoTip=\r\n");

    // Without memory the text is gone, not the old one kept.
    NtTest_FailAllocations(1);
    EXPECT_EQ(Config_FormatDesktopIni(&Template, 3, u"Tip"), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(Template.Text, nullptr);

    ASSERT_EQ(Config_FormatDesktopIni(&Template, 3, u"Tip"), STATUS_SUCCESS);
    Config_FreeDesktopIni(&Template);
    EXPECT_EQ(Template.Text, nullptr);
    // Freeing again with Text already null has to be harmless.
    Config_FreeDesktopIni(&Template);
}
