// Display names in each STRRET form, as a shell folder answers them, copied
// into a caller's buffer or handed over; item id lists measured.
#include "support/shell/itemidlist.h"
#include "support/shell/displayname.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
class StrRetTest : public PlvRootTest {};

LPWSTR TaskCopy(const WCHAR* Text)
{
    size_t Bytes = (std::char_traits<char16_t>::length(Text) + 1) * sizeof(WCHAR);
    LPWSTR Copy = (LPWSTR)CoTaskMemAlloc(Bytes);
    memcpy(Copy, Text, Bytes);
    return Copy;
}

TEST_F(StrRetTest, EveryFormCopiesIntoTheBuffer)
{
    // An item id of 16 bytes with an ANSI name at byte 4, and the list's end.
    std::vector<BYTE> Id(18, 0);
    Id[0] = 16;
    memcpy(Id.data() + 4, "Gr\xFC\xDF", 5);
    const ITEMIDLIST* Item = (const ITEMIDLIST*)Id.data();
    struct Case {
        const char* What;
        UINT Type;
        UINT Offset;
        const char* Cstr;
        bool Wide;
        int Room;
        std::u16string Text;
    } Cases[] = {
        {"wide", STRRET_WSTR, 0, NULL, true, 32, u"Plan.txt"},
        {"wide cut to the buffer", STRRET_WSTR, 0, NULL, true, 5, u"Plan"},
        {"inside the item id", STRRET_OFFSET, 4, NULL, false, 32, u"Gr\u00FC\u00DF"},
        {"past the item id", STRRET_OFFSET, 16, NULL, false, 32, u""},
        {"inside itself", STRRET_CSTR, 0, "Budget.csv", false, 32, u"Budget.csv"},
        {"an unknown form", 7, 0, NULL, false, 32, u""},
    };
    for (const Case& C : Cases) {
        LvsupStrRet Name;
        STRRET* Value = Name.Receive(Item);
        Value->uType = C.Type;
        if (C.Wide)
            Value->pOleStr = TaskCopy(u"Plan.txt");
        else if (C.Cstr != NULL)
            strcpy(Value->cStr, C.Cstr);
        else
            Value->uOffset = C.Offset;
        WCHAR Buffer[32];
        memset(Buffer, 0x55, sizeof Buffer);
        EXPECT_EQ(Name.CopyTo(Buffer, C.Room), (int)C.Text.size()) << C.What;
        EXPECT_EQ(std::u16string(Buffer), C.Text) << C.What;
        // A second copy reads the kept text.
        EXPECT_EQ(Name.CopyTo(Buffer, C.Room), (int)C.Text.size()) << C.What;
    }
}

TEST_F(StrRetTest, TheTextIsHandedOverOrFreed)
{
    LvsupStrRet Name;
    WCHAR Buffer[8] = u"junk";
    EXPECT_EQ(Name.CopyTo(Buffer, 8), 0);
    EXPECT_EQ(Buffer[0], 0);
    EXPECT_EQ(Name.Detach(), nullptr);

    STRRET* Value = Name.Receive(NULL);
    Value->uType = STRRET_WSTR;
    Value->pOleStr = TaskCopy(u"Home");
    LPWSTR Text = Name.Detach();
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string(Text), u"Home");
    CoTaskMemFree(Text);
    EXPECT_EQ(Name.CopyTo(Buffer, 8), 0);

    // Texts never converted go back with Free, a new Receive or the end.
    Value = Name.Receive(NULL);
    Value->uType = STRRET_WSTR;
    Value->pOleStr = TaskCopy(u"left");
    Value = Name.Receive(NULL);
    Value->uType = STRRET_WSTR;
    Value->pOleStr = TaskCopy(u"also left");
    EXPECT_EQ(Name.CopyTo(Buffer, 0), 0);
}

TEST_F(StrRetTest, ItemIdListsTellTheirSizeAndLastId)
{
    // Ids of 4, 6 and 3 bytes, then the terminator.
    const BYTE List[] = {4, 0, 'a', 'b', 6, 0, 'c', 'd', 'e', 'f', 3, 0, 'g', 0, 0};
    UINT Count = 0;
    ItemIdList Ids((const ITEMIDLIST*)List);
    EXPECT_EQ(Ids.GetSize(&Count), 13u);
    EXPECT_EQ(Count, 3u);
    EXPECT_EQ((const BYTE*)Ids.GetLast(), List + 10);
    const BYTE Empty[] = {0, 0};
    ItemIdList None((const ITEMIDLIST*)Empty);
    EXPECT_EQ(None.GetSize(&Count), 0u);
    EXPECT_EQ(Count, 0u);
    EXPECT_EQ(None.GetLast(), nullptr);
    EXPECT_EQ(ItemIdList(NULL).GetSize(NULL), 0u);
}
}
