// Share names of net roots, the authentication cookie's attribute among an
// EA list, and the entry-information record.
#include "mapsession.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class MapSessionTest : public PlvRootTest {};

TEST_F(MapSessionTest, ShareNameIsTheComponentAfterTheServerCall)
{
    // The server call's name must match as a whole component, ignoring case, so "\PLV@sr" and
    // "\PLV@other" are not found. A trailing backslash or counted terminator is not part of the
    // share. A name that ends with the server is found, with an empty share.
    struct {
        std::u16string NetRoot;
        bool Found;
        std::u16string Share;
    } Cases[] = {
        {u"\\PLV@srv\\Home", true, u"Home"},
        {u"\\plv@SRV\\Home", true, u"Home"},
        {u"\\PLV@srv\\Home\\", true, u"Home"},
        {std::u16string(u"\\PLV@srv\\Home") + u'\0', true, u"Home"},
        {u"\\PLV@srv\\", true, u""},
        {u"\\PLV@srv", true, u""},
        {u"\\PLV@sr", false, u""},
        {u"\\PLV@other\\Home", false, u""},
    };
    std::u16string Server = u"\\PLV@srv";
    UNICODE_STRING ServerName{(USHORT)(Server.size() * 2), (USHORT)(Server.size() * 2), Server.data()};
    MRX_SRV_CALL SrvCall{};
    SrvCall.pSrvCallName = &ServerName;
    for (auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.NetRoot.begin(), Case.NetRoot.end()));
        UNICODE_STRING Name{(USHORT)(Case.NetRoot.size() * 2), (USHORT)(Case.NetRoot.size() * 2), Case.NetRoot.data()};
        MRX_NET_ROOT NetRoot{};
        NetRoot.pSrvCall = &SrvCall;
        NetRoot.pNetRootName = &Name;
        // Left uninitialised on purpose of the check below: the call has to set an empty share
        // even when it returns FALSE.
        UNICODE_STRING Share;
        EXPECT_EQ(NetRoot_GetShareName(&NetRoot, &Share) != FALSE, Case.Found);
        // A string must not be constructed from a null pointer, so an empty literal takes its
        // place.
        EXPECT_EQ(std::u16string(Share.Buffer != nullptr ? Share.Buffer : u"", Share.Length / 2), Case.Share);
    }
}

// Appends one entry: a 4-byte offset to the next, a flags byte, the name length, a 2-byte value
// length, then name, terminator and value. "LV.Other0" with "v" needs 8 + 9 + 1 + 1 = 19 bytes and
// is padded to 20. The last entry has offset 0 and no padding. The name's terminator comes from
// the zeros that resize adds.
void AppendEntry(std::vector<UCHAR>& List, const std::string& Name, const std::string& Value, bool Last)
{
    size_t Start = List.size();
    ULONG Size = (ULONG)(8 + Name.size() + 1 + Value.size());
    ULONG Next = Last ? 0 : (Size + 3) & ~3u;
    List.resize(Start + (Last ? Size : Next));
    std::memcpy(&List[Start], &Next, 4);
    List[Start + 5] = (UCHAR)Name.size();
    USHORT ValueLength = (USHORT)Value.size();
    std::memcpy(&List[Start + 6], &ValueLength, 2);
    std::memcpy(&List[Start + 8], Name.data(), Name.size());
    std::memcpy(&List[Start + 9 + Name.size()], Value.data(), Value.size());
}

TEST_F(MapSessionTest, AuthCookieIsFoundAmongTheFirstSixteenEntries)
{
    // Positions count from 0, so 15 is the sixteenth entry, the last one searched, and 16 is the
    // first beyond the limit.
    for (ULONG Position : {0u, 15u, 16u}) {
        SCOPED_TRACE(Position);
        std::vector<UCHAR> List;
        for (ULONG I = 0; I < Position; I++)
            AppendEntry(List, "LV.Other" + std::to_string(I), "v", false);
        AppendEntry(List, "LV.AuthoHandle", "12345678", true);
        ANSI_STRING Value;
        NTSTATUS Status = AuthCookie_Find(List.data(), (ULONG)List.size(), "LV.AuthoHandle", &Value);
        if (Position < PLV_EA_MAX_ENTRIES) {
            ASSERT_EQ(Status, STATUS_SUCCESS);
            EXPECT_EQ(std::string(Value.Buffer, Value.Length), "12345678");
        } else {
            EXPECT_EQ(Status, STATUS_INVALID_PARAMETER);
        }
        // Every cut of the list is refused or not found, never read beyond.
        for (size_t Cut = 0; Cut < List.size(); Cut++) {
            // The cut is copied into a vector of its own, so that a read past its end leaves the
            // allocation instead of finding the rest of the list. The empty cut may pass a null
            // pointer with length 0.
            std::vector<UCHAR> Short(List.begin(), List.begin() + Cut);
            NTSTATUS S = AuthCookie_Find(Short.data(), (ULONG)Short.size(), "LV.AuthoHandle", &Value);
            EXPECT_TRUE(S == STATUS_EA_LIST_INCONSISTENT || S == STATUS_INVALID_PARAMETER) << Cut;
        }
    }
}

TEST_F(MapSessionTest, EntryInformationRecordFromAnItemRecord)
{
    // The bytes run from 1 to 64, so a field copied from a wrong offset shows up. Time and size
    // then overwrite offsets 56 and 24.
    UCHAR Source[64] = {};
    for (ULONG I = 0; I < sizeof Source; I++)
        Source[I] = (UCHAR)(I + 1);
    TIME_FIELDS Fields{2013, 5, 7, 10, 11, 12, 345, 0};
    LARGE_INTEGER Time;
    ASSERT_TRUE(RtlTimeFieldsToTime(&Fields, &Time));
    std::memcpy(Source + 56, &Time, 8);
    ULONGLONG Size = 10000;
    std::memcpy(Source + 24, &Size, 8);
    UCHAR Record[PLV_ENTRY_INFO_SIZE + 4];
    // The fill makes unwritten bytes visible: the zeros checked below must come from the call, and
    // the byte after the record must still be 0xEE.
    std::memset(Record, 0xEE, sizeof Record);
    EaInfo_FromEntry(Source, Record, PLV_ENTRY_INFO_SIZE);

    ULONG Length;
    std::memcpy(&Length, Record, 4);
    EXPECT_EQ(Length, PLV_ENTRY_INFO_SIZE);
    USHORT Parts[8];
    std::memcpy(Parts, Record + 36, sizeof Parts);
    // The final 2 is the weekday, Tuesday counted from Sunday as 0. It is derived from the date,
    // since the input left it at 0.
    EXPECT_EQ(std::vector<USHORT>(Parts, Parts + 8), (std::vector<USHORT>{2013, 5, 7, 10, 11, 12, 345, 2}));
    ULONGLONG Copied, Allocation;
    std::memcpy(&Copied, Record + 72, 8);
    std::memcpy(&Allocation, Record + 80, 8);
    EXPECT_EQ(Copied, Size);
    // The allocation size is the file size rounded up to 4096: 10000 needs three units, 12288.
    EXPECT_EQ(Allocation, 8192u + 4096u);
    struct {
        ULONG Target, Source, Width;
    } Copies[] = {{88, 12, 4}, {92, 32, 4}, {96, 36, 4}, {100, 40, 4}, {104, 44, 2}, {106, 48, 2}};
    for (auto& C : Copies)
        EXPECT_EQ(std::memcmp(Record + C.Target, Source + C.Source, C.Width), 0) << C.Target;
    for (ULONG Zero : {4u, 52u, 108u})
        EXPECT_EQ(Record[Zero], 0) << Zero;
    EXPECT_EQ(Record[PLV_ENTRY_INFO_SIZE], 0xEE);
}

}  // namespace
