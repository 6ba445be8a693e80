// The dropped file lists the version drop handler counts, and the property
// side file the check-in writes for the driver.
#include "shellext/drophandler.h"
#include "shellext/filecollection.h"

#include "ole/dataobject.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {

// A block of the given size holding a DROPFILES header and the names (as
// the bytes say, without the list's final NUL when cut).
HGLOBAL DropBlock(const std::u16string& names, SIZE_T size, BOOL wide = TRUE)
{
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    BYTE* Data = (BYTE*)GlobalLock(Block);
    DROPFILES Header = {};
    Header.pFiles = sizeof Header;
    Header.fWide = wide;
    memcpy(Data, &Header, size < sizeof Header ? size : sizeof Header);
    SIZE_T Room = size > sizeof Header ? size - sizeof Header : 0;
    SIZE_T Bytes = names.size() * sizeof(WCHAR) < Room ? names.size() * sizeof(WCHAR) : Room;
    memcpy(Data + (size < sizeof Header ? size : sizeof Header), names.data(), Bytes);
    GlobalUnlock(Block);
    return Block;
}

TEST(CountDropFiles, NamesAreCountedOnlyInsideTheBlock)
{
    const std::u16string Two(u"C:\\a.txt\0C:\\b.txt\0\0", 20);
    const struct {
        std::u16string names;
        SIZE_T size;
        UINT count;
    } Cases[] = {
        {Two, sizeof(DROPFILES) + Two.size() * 2, 2},
        {std::u16string(u"C:\\a.txt\0\0", 10), sizeof(DROPFILES) + 20, 1},
        {std::u16string(u"\0", 1), sizeof(DROPFILES) + 2, 0},
        // Cut inside the second name: the first still counts, the rest is
        // not read past the block.
        {Two, sizeof(DROPFILES) + 12 * 2, 1},
        // No final empty name within the block.
        {std::u16string(u"C:\\a.txt\0", 9), sizeof(DROPFILES) + 18, 1},
        {std::u16string(), sizeof(DROPFILES) - 4, 0},
    };
    for (const auto& C : Cases) {
        HGLOBAL Block = DropBlock(C.names, C.size);
        EXPECT_EQ(CountDropFiles(Block), C.count) << C.size;
        GlobalFree(Block);
    }
}

TEST(PropertyRecord, TheVersionRecordCarriesTheHandleAndItsLines)
{
    std::vector<BYTE> Record = BuildPropertyRecord("Document-12", {"comment:fixed", "file1_name:Report.docx"}, 1);
    auto U16 = [&](size_t at) { return (USHORT)(Record[at] | Record[at + 1] << 8); };
    auto U32 = [&](size_t at) { return (ULONG)(U16(at) | (ULONG)U16(at + 2) << 16); };
    ASSERT_GE(Record.size(), 24u);
    EXPECT_EQ(U32(0), Record.size());
    EXPECT_EQ(U32(4), GetCurrentProcessId());
    EXPECT_EQ(U16(16), 0x0100);
    EXPECT_EQ(U16(18), 1);
    EXPECT_EQ(U16(20), 3);
    EXPECT_EQ(U16(22), 12);
    const char* Text = (const char*)&Record[24 + 12];
    const struct {
        USHORT length, offset;
        const char* text;
    } Entries[] = {{11, 0, "Document-12"}, {13, 12, "comment:fixed"}, {22, 26, "file1_name:Report.docx"}};
    for (size_t I = 0; I < 3; I++) {
        EXPECT_EQ(U16(24 + I * 4), Entries[I].length);
        EXPECT_EQ(U16(24 + I * 4 + 2), Entries[I].offset);
        EXPECT_EQ(std::string(Text + Entries[I].offset), Entries[I].text);
    }
    EXPECT_EQ(Record.size(), 24u + 12 + 12 + 14 + 23);
}

}  // namespace
