// The value cursor over a record's groups: every value form and reference
// part, the names of the named properties, and removals committed into a
// new record, on the record itself or on a copy.
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxvaluecursor.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {
// Checks the value cursor against a record built by Sample, with Walk turning what the cursor
// yields into plain strings. The first test opens a fresh cursor for each table row and compares
// the walk with the expected list. The second removes a property, commits, and reads the new block
// with another cursor. A cursor is opened before it is walked, and the block is freed after the
// cursors on it are done.
class LvxValueCursorTest : public PlvRootTest {};

// The caller owns the returned block and ends it with GlobalFree; the editor is closed before the
// return.
BYTE* Sample()
{
    LvxInfoEditor* E = LvxInfoEditor_Open(NULL);
    auto Values = [E](DWORD Id) { return LvxInfoEditor_AddProperty(E, LvxInfoEditor_Insert(E, Id), LvxGroupValues); };
    LvxInfoEditor_AddString(E, Values(0x2), u"Plan");
    LvxValueList* Parents = Values(0x400);
    LvxInfoEditor_AddText(E, Parents, 2, 11, u"Projects");
    LvxInfoEditor_AddText(E, Parents, 20, 12, u"Desk");
    LvxInfoEditor_AddAce(E, Values(0x800), 14, 5, u"alice", 0x7);
    LvxInfoEditor_AddRange(E, Values(0x100), 0x01DA0000, 0x12345678);
    LvxProperty* Pages = LvxInfoEditor_NewProperty(E, u"pages");
    LvxInfoEditor_AddInt(E, LvxInfoEditor_AddProperty(E, Pages, LvxGroupType), LvxTypeInteger | LvxMultiValued);
    LvxValueList* PageValues = LvxInfoEditor_AddProperty(E, Pages, LvxGroupValues);
    LvxInfoEditor_AddInt(E, PageValues, 12);
    LvxInfoEditor_AddInt(E, PageValues, 30);
    LvxInfoEditor_AddString(E, LvxInfoEditor_AddProperty(E, Pages, LvxGroupLabel), u"Pages");
    LvxProperty* Colour = LvxInfoEditor_NewProperty(E, u"colour");
    // Three letters and the terminator make 8 bytes, which Walk would print as two numbers. No
    // case walks this value; the property serves for its name and its removal.
    LvxInfoEditor_AddString(E, LvxInfoEditor_AddProperty(E, Colour, LvxGroupValues), u"red");
    BYTE* Block = NULL;
    EXPECT_EQ(LvxInfoEditor_Serialise(E, &Block), S_OK);
    LvxInfoEditor_Close(E);
    return Block;
}

// Every entry of the walk as text: numbers in decimal, texts as they are.
std::vector<std::string> Walk(LvxValueCursor& Cursor)
{
    std::vector<std::string> Out;
    // First is negative when there is no entry. Next moves Entry on, and the continue below relies
    // on that to end the loop.
    for (int Entry = Cursor.First(); Entry >= 0;) {
        DWORD Length = 0;
        const BYTE* Data = (const BYTE*)Cursor.Next(&Entry, &Length);
        if (Data == NULL) {
            Out.push_back("(none)");
            continue;
        }
        std::string Text;
        // The length alone picks the form, so a text of 2, 4 or 8 bytes would be taken for a
        // number. "Plan" with its terminator has 5 * 2 = 10 bytes; i runs 0, 2, 4, 6 and leaves
        // the terminator out.
        if (Length == 2)
            Text = std::to_string(Lvx_Get16(Data));
        else if (Length == 4)
            Text = std::to_string(Lvx_Get32(Data));
        else if (Length == 8)
            Text = std::to_string(Lvx_Get32(Data)) + "/" + std::to_string(Lvx_Get32(Data + 4));
        else
            for (DWORD i = 0; i + 2 < Length; i += 2)
                Text += (char)Lvx_Get16(Data + i);
        Out.push_back(Text + " (" + std::to_string(Length) + ")");
    }
    return Out;
}

TEST_F(LvxValueCursorTest, EveryFormAndReferencePart)
{
    BYTE* Block = Sample();
    // A property is sought by Id with Name NULL, or by Name with Id 0. PAGES finds what was added
    // as pages, so case does not matter. The names come back as colour, pages although Sample adds
    // pages first.
    struct Case {
        const char* What;
        LONG Kind;
        DWORD Id;
        const WCHAR* Name;
        int Part;
        std::vector<std::string> Entries;
    } Cases[] = {
        {"a text", 16, 0x2, NULL, 2, {"Plan (10)"}},
        {"the parents' types", 16, 0x400, NULL, LvxValueCursor::PartType, {"2 (2)", "20 (2)"}},
        {"the parents' handles", 16, 0x400, NULL, LvxValueCursor::PartHandle, {"11 (4)", "12 (4)"}},
        {"the parents' names", 16, 0x400, NULL, LvxValueCursor::PartName, {"Projects (18)", "Desk (10)"}},
        {"an access value", 16, 0x800, NULL, LvxValueCursor::PartAccess, {"7 (4)"}},
        {"a date", 16, 0x100, NULL, 2, {"31064064/305419896 (8)"}},
        {"integers by the named type", 16, 0, u"PAGES", 2, {"12 (4)", "30 (4)"}},
        {"the type group", 1, 0, u"pages", 2, {std::to_string(LvxTypeInteger | LvxMultiValued) + " (4)"}},
        {"the label group", 4, 0, u"pages", 2, {"Pages (12)"}},
        {"the names of the named properties", 2, 1, NULL, 2, {"colour (14)", "pages (12)"}},
        {"a property not there", 16, 0x4, NULL, 2, {}},
    };
    for (const Case& C : Cases) {
        LvxValueCursor Cursor(C.Kind, C.Id, C.Name, Block, false, C.Part);
        // Opening succeeds for a property that is not there too; its absence shows as an empty
        // walk.
        ASSERT_EQ(Cursor.Open(), S_OK) << C.What;
        EXPECT_EQ(Walk(Cursor), C.Entries) << C.What;
    }
    {
        LvxValueCursor Cursor(16, 0x2, NULL, Block, false);
        ASSERT_EQ(Cursor.Open(), S_OK);
        // The property has one entry, so 5 lies past the end. Length starts at 9 so that the 0
        // proves Next wrote it.
        int Outside = 5;
        DWORD Length = 9;
        EXPECT_EQ(Cursor.Next(&Outside, &Length), nullptr);
        EXPECT_EQ(Length, 0u);
    }
    GlobalFree(Block);

    BYTE Broken[44] = {44, 0, 0, 0};
    Broken[40] = 0xFE;
    Broken[42] = 9;
    LvxValueCursor Refused(16, 0x2, NULL, Broken, false);
    // 1 is the value of S_FALSE, which SUCCEEDED would accept, so the result has to be compared
    // with S_OK.
    EXPECT_EQ(Refused.Open(), 1);
}

TEST_F(LvxValueCursorTest, RemovalsAreCommittedIntoANewRecord)
{
    for (bool Copy : {false, true}) {
        BYTE* Block = Sample();
        BYTE* Given = Block;
        {
            LvxValueCursor Cursor(16, 0x2, NULL, Block, Copy);
            ASSERT_EQ(Cursor.Open(), S_OK);
            EXPECT_EQ(Cursor.Commit(&Block), S_OK);
            EXPECT_EQ(Block, Given) << "nothing changed, nothing written";
            // A name not found gives 0 and does not count as a change, so Changes is 1 after both
            // calls.
            EXPECT_EQ(Cursor.RemoveProperty(u"absent"), 0);
            EXPECT_EQ(Cursor.RemoveProperty(u"Colour"), 1);
            EXPECT_EQ(Cursor.Changes(), 1);
            ASSERT_EQ(Cursor.Commit(&Block), S_OK);
            EXPECT_NE(Block, Given);
            // The cursor goes on over the new record.
            EXPECT_EQ(Walk(Cursor), std::vector<std::string>{"Plan (10)"});
        }
        {
            // A fresh cursor reads the committed block, which shows that the name is gone from the
            // record and not just from the first cursor's state.
            LvxValueCursor Names(2, 1, NULL, Block, false);
            ASSERT_EQ(Names.Open(), S_OK);
            EXPECT_EQ(Walk(Names), std::vector<std::string>{"pages (12)"}) << Copy;
        }
        GlobalFree(Block);
    }
}
}
