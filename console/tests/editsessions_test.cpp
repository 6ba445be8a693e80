// The driver's edit records as the console keeps them: read from a
// LISTEDITS reply (sessions checked in elsewhere left out, a record that
// does not fit ends the reply), pruned (nothing waiting, duplicates) and
// shown with their editor's name; the tray's submenus over them.
#include "console/editsessions.h"

#include "console/tests/editrecords.h"
#include "console/tests/logframe.h"
#include "win32/win32test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs edit records into a LISTEDITS reply, lets a PlvEditSessions read it and compares what the
// list then holds. Data runs from EditFields through EditReply and AddReply, in the pruning test
// also through Prune, and comes out as display texts from Shown or as menu lines from MenuTexts.
// Shown walks the capacity and not the count, and skips positions where GetAt gives no session, so
// a gap does not cut off the sessions behind it. The last test works on an empty list and counts
// beeps instead.
std::vector<std::u16string> Shown(PlvEditSessions& Sessions)
{
    std::vector<std::u16string> Out;
    for (int i = 0; i < Sessions.GetCapacity(); i++) {
        PlvEditSession* S = nullptr;
        if (Sessions.GetAt(i, &S) != S_OK)
            continue;
        WString Text;
        S->GetDisplayText(Text);
        Out.emplace_back(Text.GetText());
    }
    return Out;
}

TEST(EditSessionsTest, EditorNamesAreTheProductsOrTheImagesStem)
{
    // Product names are found whatever the case of the image name, but only when it stands alone:
    // WINWORD.EXE behind a folder gives just its stem. Only the last extension is cut, so
    // Edit.App.exe becomes Edit.App, and an empty image gives an empty name.
    const std::pair<const char16_t*, const char16_t*> Cases[] = {
        {u"winword.exe", u"MS Word"}, {u"EXCEL.EXE", u"MS Excel"},        {u"POWERPNT.EXE", u"MS PowerPoint"},
        {u"notepad.exe", u"Notepad"}, {u"MSPAINT.EXE", u"MS Paint"},      {u"C:\\Tools\\Edit.App.exe", u"Edit.App"},
        {u"viewer", u"viewer"},       {u"C:\\Tools\\WINWORD.EXE", u"WINWORD"}, {u"", u""},
    };
    for (const auto& [Image, Wanted] : Cases)
        EXPECT_EQ(EditorDisplayName(Image), Wanted) << std::string(Image, Image + std::char_traits<char16_t>::length(Image));
}

TEST(EditSessionsTest, AReplyIsReadToItsEndMarkWithoutSessionsCheckedInElsewhere)
{
    PlvEditSessions Sessions;
    std::vector<BYTE> Bytes = EditReply({
        {0, 1, 5, u"WINWORD.EXE", u"C:\\work\\a.docx", u"File-11", u"Plan.docx", u"\\Projects\\Plan.docx"},
        {PLV_EDIT_NOTICED, 1, 5, u"NOTEPAD.EXE", u"C:\\work\\b.txt", u"File-12", u"b.txt", u"\\b.txt"},
        {PLV_EDIT_NO_OBJECT, 2, 5, u"notepad.exe", u"C:\\work\\c.txt", u"Collection-3", u"Notes.txt", u"\\Notes.txt"},
    });
    // The return value also counts the record flagged PLV_EDIT_NOTICED, which the list does not
    // keep: 3 read, 2 held.
    EXPECT_EQ(Sessions.AddReply(Bytes.data(), (DWORD)Bytes.size(), u"demo"), 3) << "every record counts";
    EXPECT_EQ(Sessions.GetCount(), 2);
    // A session flagged PLV_EDIT_NO_OBJECT shows "(Neu)" where the others show their handle, so
    // Collection-3 does not appear.
    EXPECT_EQ(Shown(Sessions), (std::vector<std::u16string>{u"MS Word - Plan.docx (File-11)", u"Notepad - Notes.txt (Neu)"}));

    // A record longer than the bytes returned ends the reply; so does one
    // shorter than its fixed part.
    PlvEditSessions Cut;
    std::vector<BYTE> One = EditRecordBytes({0, 1, 5, u"X.EXE", u"C:\\w\\x", u"File-1", u"x", u"\\x"});
    // RecordSize still states the full length, so passing two bytes fewer makes the record reach
    // past the reply. It is neither counted nor kept.
    EXPECT_EQ(Cut.AddReply(One.data(), (DWORD)One.size() - 2, u"demo"), 0);
    ((PlvEditRecord*)One.data())->RecordSize = 100;
    EXPECT_EQ(Cut.AddReply(One.data(), (DWORD)One.size(), u"demo"), 0);
    EXPECT_EQ(Cut.GetCount(), 0);
}

TEST(EditSessionsTest, PruningDropsWhatWaitsForNothingAndOneOfEachDuplicate)
{
    struct Case {
        const char* Name;
        std::vector<EditFields> Records;
        std::vector<std::u16string> Kept;
    } Cases[] = {
        {"a lone session stays whatever it waits for",
         {{0, 0, 5, u"A.EXE", u"C:\\w\\a", u"File-1", u"a", u"\\a"}},
         {u"A - a (File-1)"}},
        {"a second with nothing waiting goes",
         {{0, 1, 5, u"A.EXE", u"C:\\w\\a", u"File-1", u"a", u"\\a"}, {0, 0, 5, u"B.EXE", u"C:\\w\\b", u"File-2", u"b", u"\\b"}},
         {u"A - a (File-1)"}},
        {"the later duplicate that is a save session goes",
         {{0, 1, 5, u"A.EXE", u"C:\\w\\a", u"File-1", u"Plan", u"\\a"},
          {PLV_EDIT_SAVE_SESSION, 1, 5, u"B.EXE", u"C:\\w\\b", u"file-1", u"PLAN", u"\\a"}},
         {u"A - Plan (File-1)"}},
        {"else the earlier duplicate goes",
         {{0, 1, 5, u"A.EXE", u"C:\\w\\a", u"File-1", u"Plan", u"\\a"}, {0, 1, 5, u"B.EXE", u"C:\\w\\b", u"File-1", u"Plan", u"\\a"}},
         {u"B - Plan (File-1)"}},
        {"another server's session is no duplicate",
         {{0, 1, 5, u"A.EXE", u"C:\\w\\a", u"File-1", u"Plan", u"\\a"}, {0, 1, 6, u"B.EXE", u"C:\\w\\b", u"File-1", u"Plan", u"\\a"}},
         {u"A - Plan (File-1)", u"B - Plan (File-1)"}},
        {"a local copy shows its file name behind the bracket",
         {{PLV_EDIT_LOCAL_FOLDER, 1, 5, u"A.EXE", u"C:\\w\\[File-1]Plan v2.txt", u"File-1", u"Plan", u"\\a"},
          {PLV_EDIT_LOCAL_FOLDER, 1, 5, u"A.EXE", u"C:\\w\\nobracket.txt", u"File-2", u"Title", u"\\b"}},
         {u"A - Plan v2.txt (File-1)", u"A - Title (File-2)"}},
    };
    for (const Case& C : Cases) {
        PlvEditSessions Sessions;
        std::vector<BYTE> Bytes = EditReply(C.Records);
        Sessions.AddReply(Bytes.data(), (DWORD)Bytes.size(), u"demo");
        // A CloseCount of 0 means nothing waits: B goes beside A, yet a lone session with 0 stays.
        // Duplicates are matched without regard to case, so file-1 with PLAN equals File-1 with
        // Plan, but map handles 5 and 6 keep two otherwise equal sessions apart.
        Sessions.Prune();
        // For a local copy the text comes from the work path: "[File-1]Plan v2.txt" shows as "Plan
        // v2.txt". Without a bracket the record's name is used, here "Title".
        EXPECT_EQ(Shown(Sessions), C.Kept) << C.Name;
        // The count has to fall with the sessions dropped, not only the texts that can still be
        // reached.
        EXPECT_EQ(Sessions.GetCount(), (int)C.Kept.size()) << C.Name;
    }
}

// The menu's items from the top: each text, and a submenu's texts after it.
std::vector<std::u16string> MenuTexts(HMENU Menu)
{
    std::vector<std::u16string> Out;
    for (int i = 0; i < GetMenuItemCount(Menu); i++) {
        // Zeroed, so an item without text reads as an empty string.
        WCHAR Text[300] = {};
        GetMenuStringW(Menu, (UINT)i, Text, 300, MF_BYPOSITION);
        UINT State = GetMenuState(Menu, (UINT)i, MF_BYPOSITION);
        std::u16string Line = (State & MF_SEPARATOR) ? u"-" : std::u16string(Text);
        if (HMENU Sub = GetSubMenu(Menu, i)) {
            for (int j = 0; j < GetMenuItemCount(Sub); j++) {
                WCHAR Item[300] = {};
                GetMenuStringW(Sub, (UINT)j, Item, 300, MF_BYPOSITION);
                UINT Id = GetMenuItemID(Sub, j);
                bool Grey = (GetMenuState(Sub, (UINT)j, MF_BYPOSITION) & MF_GRAYED) != 0;
                std::string Number = std::to_string(Id);
                // A submenu's items go on the line of the item that opens it, as text#id with "
                // grey" added when disabled. One comparison of lines thus covers order, texts, ids
                // and greying.
                Line += u" | " + std::u16string(Item) + u"#" + std::u16string(Number.begin(), Number.end()) +
                        (Grey ? u" grey" : u"");
            }
        }
        Out.push_back(Line);
    }
    return Out;
}

TEST(EditSessionsTest, TheTraySubmenusStandBeforeTheMenuWithLockOnlyForCandidates)
{
    const EditFields Plain = {0, 1, 5, u"A.EXE", u"C:\\w\\a", u"File-1", u"a", u"\\a"};
    const EditFields Candidate = {PLV_EDIT_CANDIDATE, 1, 5, u"B.EXE", u"C:\\w\\b", u"File-2", u"b", u"\\b"};
    struct Case {
        const char* Name;
        std::vector<EditFields> Records;
        std::vector<std::u16string> Menu;
    } Cases[] = {
        {"no session", {}, {u"Beenden"}},
        {"no candidate", {Plain}, {u"Datei in Warteschlange einchecken | A - a (File-1)#400", u"-", u"Beenden"}},
        {"a candidate",
         {Plain, Candidate},
         {u"Geöffnete Datei sperren | B - b (File-2)#501", u"-",
          u"Datei in Warteschlange einchecken | A - a (File-1)#400 | B - b (File-2)#401",
          u"-", u"Beenden"}},
    };
    for (const Case& C : Cases) {
        PlvEditSessions Sessions;
        std::vector<BYTE> Bytes = EditReply(C.Records);
        Sessions.AddReply(Bytes.data(), (DWORD)Bytes.size(), u"demo");
        HMENU Menu = CreatePopupMenu();
        // Put in first, so that the expected lines show the submenus being inserted above an
        // existing item and not appended.
        AppendMenuW(Menu, MF_STRING, 1, u"Beenden");
        // Ids follow the session's position in the list, not in the submenu: check-in counts from
        // 400, lock from 500. File-2 is the second session, so it gets 401 and 501, although it is
        // the only item under lock. With no sessions not even a separator is added.
        AddEditSessionSubmenus(Sessions, Menu, NULL, NULL);
        EXPECT_EQ(MenuTexts(Menu), C.Menu) << C.Name;
        // Destroys the submenus too, as they are attached to this menu.
        DestroyMenu(Menu);
    }

    // Past a hundred sessions their ids would leave the submenu's range:
    // one greyed item stands for the rest.
    std::vector<EditFields> Many(104, Plain);
    PlvEditSessions Sessions;
    std::vector<BYTE> Bytes = EditReply(Many);
    // The 104 records are identical and still all stay, because AddReply leaves duplicates to
    // Prune, which is not called here.
    EXPECT_EQ(Sessions.AddReply(Bytes.data(), (DWORD)Bytes.size(), u"demo"), 104);
    HMENU Menu = CreatePopupMenu();
    AddEditSessionSubmenus(Sessions, Menu, NULL, NULL);
    // Check-in stands at position 0 because no session is a candidate; otherwise the lock submenu
    // would come first.
    HMENU Checkin = GetSubMenu(Menu, 0);
    ASSERT_NE(Checkin, nullptr);
    ASSERT_EQ(GetMenuItemCount(Checkin), 101);
    // Position 99 carries 400 + 99 = 499, the last id before those of the lock submenu begin at
    // 500. The item at position 100 is the greyed one.
    EXPECT_EQ(GetMenuItemID(Checkin, 99), 499u);
    EXPECT_NE(GetMenuState(Checkin, 100, MF_BYPOSITION) & MF_GRAYED, 0u);
    DestroyMenu(Menu);
}

TEST(EditSessionsTest, ACommandForAPositionWithoutASessionOnlyBeeps)
{
    LogFrame Frame;
    PlvEditSessions Sessions;
    // The test compares with the count before the calls, so beeps made earlier do not matter.
    ULONG Before = Win32Test_Beeps();
    CheckinEditSession(&Frame, Sessions, 3);
    LockEditSession(&Frame, Sessions, 0);
    // One beep for each call, and the empty log shows that neither got as far as reporting a
    // check-in or a lock.
    EXPECT_EQ(Win32Test_Beeps(), Before + 2);
    EXPECT_EQ(Frame.Log(), "");
}

}
