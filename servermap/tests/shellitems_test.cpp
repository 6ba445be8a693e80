// The "MT" items of server maps byte for byte, with and without extension,
// appended to a list, and the namespace root's search.
#include "servermap/shellitems.h"

#include "shell/namespace.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

typedef std::vector<BYTE> Bytes;

// Holds the shell's allocator for one test. Lists made with it must go back through the same
// Malloc before this object releases it, so tests declare it first.
struct ShellAlloc {
    ShellAlloc() { EXPECT_EQ(SHGetMalloc(&Malloc), S_OK); }
    ~ShellAlloc() { Malloc->Release(); }
    IMalloc* Malloc = NULL;
};

ShellItemSource MainMap()
{
    ShellItemSource Source = {};
    // Only the upper 16 bits reach the item: 0x1234 is stored low byte first as 0x34, 0x12, and
    // the 0x0056 is dropped.
    Source.SourceWord = 0x12340056;
    Source.Kind = 1;
    Source.FolderHandle = 0x11;
    Source.HostHandle = 0x22;
    Source.Handle = 0x33;
    Source.UserHandle = 0x44;
    Source.Created = 2.5;
    Source.Title = u"Main";
    return Source;
}

// Appends the source to an empty list and returns a copy of the bytes. The reported size leaves
// out the list's two-byte terminator, hence the + 2 that brings it into the copy.
Bytes Build(IMalloc* malloc, const ShellItemSource& source, const ShellItemExtension* extension, DWORD* size)
{
    LPITEMIDLIST List = NULL;
    EXPECT_EQ(AppendShellItem(malloc, source, extension, NULL, 0, &List, size, NULL), S_OK);
    Bytes Out((const BYTE*)List, (const BYTE*)List + *size + 2);
    malloc->Free(List);
    return Out;
}

TEST(ShellItems, TheItemOfAHostMapTitledMain)
{
    ShellAlloc A;
    DWORD Size = 0;
    Bytes Item = Build(A.Malloc, MainMap(), NULL, &Size);
    EXPECT_EQ(Size, 44u);
    // 8 bytes of header, 16 of handles and 8 of date put the title at offset 32. "Main" with its
    // terminator takes 10 and the pad 2, which gives the 44 in the size field; the list terminator
    // makes 46.
    const Bytes Golden = {
        44, 0, 'M', 'T', 0x34, 0x12, 1, 0,                  // size, signature, State low half, kind
        0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0,    // handles
        0, 0, 0, 0, 0, 0, 0x04, 0x40,                         // 2.5 as an OLE date
        'M', 0, 'a', 0, 'i', 0, 'n', 0, 0, 0,                 // title
        0, 0,                                                 // pad
        0, 0,                                                 // list terminator
    };
    EXPECT_EQ(Item, Golden);
    EXPECT_EQ(ILGetSize((LPCITEMIDLIST)Item.data()), 46u);
}

// The expected tail is put together by hand and compared with what follows the title. In the first
// case 0x123 is shifted left by 4 and 0x7 by 16, giving 0x00071230, and the flags 0x1 and 0x10 add
// 0x3. Options are left out when all four are zero; otherwise each is cut to its low byte (0x105
// becomes 5) and attribute bit 0x10000000 is set.
TEST(ShellItems, ExtensionsPackTheirAttributesOptionsAndTexts)
{
    ShellAlloc A;
    struct Case {
        const char* What;
        int Kind;
        ShellItemExtension Extension;
        DWORD Attributes;
        Bytes Options;
    } Cases[] = {
        {"no options", 2, {0x1 | 0x10, 0x123, 0x7, {0, 0, 0, 0}, {u"a", NULL, u"bc"}}, 0x00071230 | 0x3, {}},
        {"option 3 only", 2, {0, 0, 0, {0, 0, 0, 1}, {NULL, NULL, NULL}}, 0x10000000, {0, 0, 0, 1}},
        {"flag 0x400 alone", 2, {0x400, 0, 0, {0, 0, 0, 0}, {NULL, NULL, NULL}}, 0x8, {}},
        {"flags of the high bits", 3,
         {0x20 | 0x200 | 0x100 | 0x80 | 0x2 | 0x1000, 0, 0, {0x105, 0, 0, 0}, {NULL, NULL, NULL}},
         0x1000000 | 0x2000000 | 0x4000000 | 0x8000000 | 0x20000000 | 0x4 | 0x8 | 0x10000000, {5, 0, 0, 0}},
        {"kind 4 takes the source's sub-kind", 4, {0, 0xAAA, 0, {0, 0, 0, 0}, {NULL, NULL, NULL}}, 0xBBB0, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        ShellItemSource Source = MainMap();
        Source.Kind = C.Kind;
        // Set for every case, but it shows up only for kind 4, where it replaces the extension's
        // 0xAAA; kinds 2 and 3 keep the extension's own value.
        Source.SubKind = 0xBBB;
        EXPECT_EQ(ShellItemAttributes(Source, C.Extension), C.Attributes);
        DWORD Size = 0;
        Bytes Item = Build(A.Malloc, Source, &C.Extension, &Size);
        Bytes Tail;
        for (int i = 0; i < 4; i++)
            Tail.push_back((BYTE)(C.Attributes >> (8 * i)));
        Tail.insert(Tail.end(), C.Options.begin(), C.Options.end());
        // All three texts are written, a NULL one as a bare terminator, so their positions stay
        // fixed. "a", NULL and "bc" take 4 + 2 + 6 bytes.
        for (const WCHAR* Text : C.Extension.Texts) {
            for (const WCHAR* P = Text; P != NULL && *P != 0; P++)
                Tail.insert(Tail.end(), {(BYTE)*P, 0});
            Tail.insert(Tail.end(), {0, 0});
        }
        // Two bytes of pad, counted in the item's size, and two of list terminator, which are not.
        Tail.insert(Tail.end(), {0, 0, 0, 0});
        ASSERT_EQ(Size + 2, 42 + Tail.size()) << "the list terminator follows the item";
        EXPECT_EQ(Bytes(Item.begin() + 42, Item.end()), Tail);
        EXPECT_EQ(Item[0] | Item[1] << 8, (int)Size);
    }
}

TEST(ShellItems, AnItemJoinsAnExistingList)
{
    ShellAlloc A;
    LPITEMIDLIST List = NULL, Item = NULL;
    DWORD Size = 0;
    ASSERT_EQ(AppendShellItem(A.Malloc, MainMap(), NULL, NULL, 0, &List, &Size, NULL), S_OK);
    ShellItemSource Second = MainMap();
    Second.Title = u"Archive";
    Second.Kind = 2;
    // The old list goes in and the joined one comes out through the same variable. Item points
    // into that list, so it is not freed by itself and must not be used after the list is.
    ASSERT_EQ(AppendShellItem(A.Malloc, Second, NULL, List, Size, &List, &Size, &Item), S_OK);
    // "Archive" needs 16 bytes with its terminator: 32 + 16 + 2 = 50.
    EXPECT_EQ(Size, 44u + 50u);
    EXPECT_EQ((BYTE*)Item, (BYTE*)List + 44);
    EXPECT_EQ(ILGetSize(List), 96u);
    EXPECT_EQ(ILFindLastID(List), Item);
    EXPECT_EQ(((const BYTE*)Item)[ShellItemKind], 2);
    EXPECT_EQ(std::u16string((const WCHAR*)((const BYTE*)Item + ShellItemTitle)), u"Archive");
    A.Malloc->Free(List);
}

TEST(ShellItems, AnItemTooLargeForItsSizeFieldIsRefused)
{
    ShellAlloc A;
    for (size_t Chars : {(size_t)32749, (size_t)32750}) {
        SCOPED_TRACE(Chars);
        std::u16string Title(Chars, u'x');
        ShellItemSource Source = MainMap();
        Source.Title = Title.c_str();
        // Junk values to start with, so that the refusal is seen to reset List to NULL and Size to
        // 0.
        LPITEMIDLIST List = (LPITEMIDLIST)&A, Item = (LPITEMIDLIST)&A;
        DWORD Size = 7;
        bool Fits = Chars == 32749;    // 65534 bytes; one more character makes 65536
        EXPECT_EQ(AppendShellItem(A.Malloc, Source, NULL, NULL, 0, &List, &Size, &Item), Fits ? S_OK : E_INVALIDARG);
        EXPECT_EQ(Size, Fits ? 65534u : 0u);
        EXPECT_EQ(List == NULL, !Fits);
        if (List != NULL)
            A.Malloc->Free(List);
    }
}

class NamespaceRootTest : public PlvRootTest {};

TEST_F(NamespaceRootTest, AShellWithoutTheNamespaceHasNoRoot)
{
    EXPECT_EQ(FindNamespaceRoot(LvsupModuleCore, NULL, NULL, NULL), E_POINTER);
    // Neither pointer refers to a real object; they are only compared, to show that a failed
    // search overwrites both with NULL.
    ILvKvtFolder* Folder = (ILvKvtFolder*)this;
    LPITEMIDLIST List = (LPITEMIDLIST)this;
    WCHAR Name[MAX_PATH];
    EXPECT_TRUE(FAILED(GetNamespaceRoot(&Folder, Name, &List)));
    EXPECT_EQ(Folder, nullptr);
    EXPECT_EQ(List, nullptr);
}

}  // namespace
