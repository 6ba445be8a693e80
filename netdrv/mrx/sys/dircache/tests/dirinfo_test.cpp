/*
 * Checks the code that writes and adjusts directory-information records, byte by byte, against
 * images laid out from a table of offsets. Records from PlvCopyDirInfo and
 * PlvDirInfo_FormatListingRecord go into a buffer of guard bytes and are compared with what Image
 * builds from a Want; the length taken is read from the drop in Remaining. The later tests let the
 * local file system write records for real files, then strip a name prefix, round the allocation
 * size or set the read-only bit in place. A log fixture checks the lines written for refused
 * calls.
 */
#include "dirinfo.h"

#include "dircachetest.h"
#include "entryrecord.h"
#include "tracetest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class DirInfoTest : public PlvRootTest {};

// The Windows x64 layouts, written down here as plain offsets so that the
// records are checked against the documented layout, not the structures the
// code writes through. ShortName 0: the class has none (its length byte is
// at ShortName, the text at ShortName + 2); FileId 0: none.
struct ClassRow {
    FILE_INFORMATION_CLASS Class;
    // Offset of the name text, and with it the size of the fixed part that a record needs before
    // any name.
    ULONG FileName;
    // Offset of the 32-bit name length, which counts bytes and not characters.
    ULONG FileNameLength;
    bool Details;  // times at 8..39, EndOfFile 40, AllocationSize 48, FileAttributes 56
    ULONG ShortName;
    ULONG FileId;
};
// Tests pick rows by position: 0 for the plain record, 2 and 4 for short names, 4 and 5 for file
// ids, 3 for the class that has names only. A new row belongs at the end.
const ClassRow Classes[] = {
    {FileDirectoryInformation, 64, 60, true, 0, 0},          {FileFullDirectoryInformation, 68, 60, true, 0, 0},
    {FileBothDirectoryInformation, 94, 60, true, 68, 0},     {FileNamesInformation, 12, 8, false, 0, 0},
    {FileIdBothDirectoryInformation, 104, 60, true, 68, 96}, {FileIdFullDirectoryInformation, 80, 60, true, 0, 72},
};

// Four different values, so that two times swapped in a record cannot compare equal.
const LONGLONG Created = TestEpoch - 3600 * TestSecond, Accessed = TestEpoch + 5 * TestSecond,
               Modified = TestEpoch + 60 * TestSecond, Changed = TestEpoch + 120 * TestSecond;
// The upper 32 bits hold the number for the kind of object, 3 for a document, and the lower 32
// bits the number from the handle.
constexpr ULONGLONG DocumentId1234 = 3ULL << 32 | 1234;

// What a record must hold; Image lays it out as the class does.
struct Want {
    ULONG Index = 0;
    // In record order: creation, last access, last write, change.
    LONGLONG Times[4] = {};
    LONGLONG EndOfFile = 0, Allocation = 0;
    ULONG Attributes = 0;
    // An empty Trailer means that neither the text nor the two bytes before it are in the record.
    std::u16string Name, Short, Trailer;
    ULONGLONG FileId = 0;
};

std::vector<UCHAR> Image(const ClassRow& C, const Want& W)
{
    // Raw is the length before rounding. Report.doc in FileDirectoryInformation gives 64 + 20 =
    // 84, which the next line rounds to 88. A trailer adds two bytes of separator and its own
    // text.
    size_t Raw = C.FileName + W.Name.size() * 2 + (W.Trailer.empty() ? 0 : 2 + W.Trailer.size() * 2);
    // The zeros are part of the expectation: the first four bytes (NextEntryOffset), unused fields
    // and the padding at the end must all be written as 0. The rounding fits only a record that
    // starts on an 8-byte boundary.
    std::vector<UCHAR> B((Raw + 7) & ~size_t(7), 0);
    // Writes as many bytes as the type of Value has, so the argument's type must match the field's
    // width. The copy also works at offsets that are not aligned for the type.
    auto Put = [&](size_t Offset, auto Value) { memcpy(&B[Offset], &Value, sizeof Value); };
    Put(4, W.Index);
    if (C.Details) {
        for (int I = 0; I < 4; I++)
            Put(8 + 8 * I, W.Times[I]);
        Put(40, W.EndOfFile);
        Put(48, W.Allocation);
        Put(56, W.Attributes);
    }
    // Without the cast the size_t would write eight bytes and run into what follows the length
    // field.
    Put(C.FileNameLength, (ULONG)(W.Name.size() * 2));
    memcpy(&B[C.FileName], W.Name.data(), W.Name.size() * 2);
    if (C.ShortName != 0) {
        // This length is a single byte and counts bytes: REPORT.DOC is stored as 20.
        B[C.ShortName] = (UCHAR)(W.Short.size() * 2);
        memcpy(&B[C.ShortName + 2], W.Short.data(), W.Short.size() * 2);
    }
    if (C.FileId != 0)
        Put(C.FileId, W.FileId);
    // The two bytes between name and trailer stay 0 from the initial fill and end the name for a
    // reader of the text.
    if (!W.Trailer.empty())
        memcpy(&B[C.FileName + W.Name.size() * 2 + 2], W.Trailer.data(), W.Trailer.size() * 2);
    return B;
}

// A buffer of guard bytes; a writer puts one record at Shift.
constexpr UCHAR Guard = 0xCC;
struct Buffer {
    // Aligned so that Shift alone decides how far a record is off an 8-byte boundary.
    alignas(8) UCHAR Bytes[1024];
    Buffer() { memset(Bytes, Guard, sizeof Bytes); }
    PVOID At(size_t Shift) { return Bytes + Shift; }
    // The record equals Expected and every byte behind it is still a guard.
    void ExpectRecord(const std::vector<UCHAR>& Expected, size_t Shift = 0) const
    {
        EXPECT_EQ(std::vector<UCHAR>(Bytes + Shift, Bytes + Shift + Expected.size()), Expected);
        // ASSERT stops at the first overwritten byte instead of reporting hundreds of them. It
        // leaves only this helper; the calling test goes on.
        for (size_t I = Shift + Expected.size(); I < sizeof Bytes; I++)
            ASSERT_EQ(Bytes[I], Guard) << "byte " << I;
    }
    // For refused calls: not even a partly written record is accepted.
    bool Untouched() const
    {
        for (UCHAR B : Bytes)
            if (B != Guard)
                return false;
        return true;
    }
};

LONGLONG TimeOf(const TIME_FIELDS& Fields)
{
    // RtlTimeFieldsToTime takes a pointer to non-const fields, hence the copy. Fields that form no
    // valid time come back as 0, which none of the four test times equals.
    TIME_FIELDS Copy = Fields;
    LARGE_INTEGER Time;
    return RtlTimeFieldsToTime(&Copy, &Time) ? Time.QuadPart : 0;
}

// Only for failure messages; each unit is cut to one byte, which keeps the ASCII handles used here
// readable.
std::string Chars(const char16_t* Text)
{
    std::string Narrow;
    for (; *Text != 0; Text++)
        Narrow += (char)*Text;
    return Narrow;
}

// A document entry with four distinct times, every private bit and a Title.
struct TestEntry {
    // Owned by this object and released in the destructor with Pool_Free.
    PlvDirEntry* Entry;
    explicit TestEntry(const std::u16string& Handle = u"Document-1234", const std::u16string& Name = u"Report.doc",
                       const std::u16string& Short = u"REPORT.DOC")
    {
        RecordFields Row = Doc(Handle, u"Collection-2", Name, 5000);
        Row.ShortName = Short;
        Row.Title = u"Quarterly";
        // The private bits are set on purpose: the writers differ in whether they pass them on,
        // and Expected states which do.
        Row.Attributes = FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTES_PRIVATE;
        Row.LastWrite = Modified;
        Row.LastAccess = Accessed;
        Entry = MakeRecord(Row);
        Entry->CreationTime = TestFields(Created);
        Entry->ChangeTime = TestFields(Changed);
    }
    ~TestEntry() { Pool_Free(Entry); }
    // A copy would free the same Entry twice.
    TestEntry(const TestEntry&) = delete;
    TestEntry& operator=(const TestEntry&) = delete;
    UNICODE_STRING Text(const PackedString& Packed) const { return PlvDirEntry_Text(Entry, Packed); }

    // The snapshot's view of the entry as the listing engine fills it.
    PlvDirInfoSource Source(ULONG Index) const
    {
        PlvDirInfoSource S = {};
        S.Index = Index;
        S.EndOfFile = Entry->EndOfFile;
        S.AllocationSize = Entry->AllocationSize;
        S.Attributes = Entry->Attributes;
        // The entry keeps its times as TIME_FIELDS while the source carries 64-bit times, so all
        // four are converted here.
        S.CreationTime = TimeOf(Entry->CreationTime);
        S.LastAccessTime = TimeOf(Entry->LastAccessTime);
        S.LastWriteTime = TimeOf(Entry->LastWriteTime);
        S.ChangeTime = TimeOf(Entry->ChangeTime);
        S.ObjectHandle = Text(Entry->ObjectHandle);
        S.ShortName = Text(Entry->ShortName);
        S.LongName = Text(Entry->LongName);
        S.Title = Text(Entry->Title);
        return S;
    }
    // A single answer of the entry as the cache source writes it.
    NTSTATUS CopyDirInfo(FILE_INFORMATION_CLASS Class, ULONG FileIndex, PVOID Record, PLONG Remaining) const
    {
        FILE_BASIC_INFORMATION Basic;
        FILE_STANDARD_INFORMATION Standard;
        // Going through PlvDirEntry_FillBasicInfo means the Single writer tests that function and
        // PlvCopyDirInfo together.
        PlvDirEntry_FillBasicInfo(Entry, &Basic, &Standard);
        UNICODE_STRING Name = Text(Entry->LongName), Short = Text(Entry->ShortName);
        return PlvCopyDirInfo(Class, &Name, &Short, &Basic, &Standard, FileIndex, Record, Remaining);
    }
};

// The three ways a record is written from an entry.
enum class Writer { Single, ServerListing, LocalListing };
const Writer Writers[] = {Writer::Single, Writer::ServerListing, Writer::LocalListing};

NTSTATUS Write(Writer How, const TestEntry& E, FILE_INFORMATION_CLASS Class, PVOID Record, PLONG Remaining)
{
    // The index differs by path, 7 here and 4 for the listings, so a record carrying the wrong one
    // is noticed. Expected repeats both numbers and has to change with them.
    if (How == Writer::Single)
        return E.CopyDirInfo(Class, 7, Record, Remaining);
    PlvDirInfoSource Source = E.Source(4);
    // The two listing writers differ only in this flag, TRUE for a server listing and FALSE for a
    // local one.
    return PlvDirInfo_FormatListingRecord(Class, &Source, How == Writer::ServerListing, Record, Remaining);
}

// What the record of TestEntry must hold for a writer.
Want Expected(Writer How, const ClassRow& C)
{
    Want W;
    W.Times[0] = Created;
    W.Times[1] = Accessed;
    W.Times[2] = Modified;
    W.Times[3] = Changed;
    W.EndOfFile = 5000;
    // Whole 4096-byte units, always one more than fit completely: (5000 / 4096 + 1) * 4096 = 8192.
    W.Allocation = 8192;
    W.Name = u"Report.doc";
    W.Short = u"REPORT.DOC";
    // A single answer keeps the private attribute bits. Returning here leaves FileId at 0 and
    // Trailer empty, so a class with a file id must carry 0 there and no title follows the name.
    if (How == Writer::Single) {
        W.Index = 7;
        W.Attributes = FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTES_PRIVATE;
        return W;
    }
    W.Index = 4;
    W.FileId = DocumentId1234;
    bool Extended = C.Class == FileIdFullDirectoryInformation;
    // Private bits survive in just one listing case, the extended class of a server listing. A
    // local listing of that class, and the other classes from either listing, show the archive bit
    // alone.
    W.Attributes = Extended && How == Writer::ServerListing ? FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTES_PRIVATE
                                                             : FILE_ATTRIBUTE_ARCHIVE;
    if (Extended)
        W.Trailer = u"Quarterly";
    return W;
}

}  // namespace

TEST_F(DirInfoTest, RecordOfEveryClassFromAnEntry)
{
    TestEntry E;
    for (const ClassRow& C : Classes) {
        for (Writer How : Writers) {
            SCOPED_TRACE(testing::Message() << "class " << C.Class << " writer " << (int)How);
            // This vector hides the struct Want for the rest of the loop body.
            std::vector<UCHAR> Want = Image(C, Expected(How, C));
            Buffer B;
            LONG Remaining = 1000;
            ASSERT_EQ(Write(How, E, C.Class, B.At(0), &Remaining), STATUS_SUCCESS);
            // The padding is charged as well: FileBothDirectoryInformation takes 94 + 20 = 114
            // bytes, rounded to 120, and leaves 880.
            EXPECT_EQ(Remaining, 1000 - (LONG)Want.size());
            B.ExpectRecord(Want);
        }
    }
}

TEST_F(DirInfoTest, RemainingLengthBoundaries)
{
    TestEntry E;
    for (const ClassRow& C : Classes) {
        for (Writer How : Writers) {
            SCOPED_TRACE(testing::Message() << "class " << C.Class << " writer " << (int)How);
            LONG Exact = (LONG)Image(C, Expected(How, C)).size();
            // Exact includes the padding, so room for the text alone is not enough:
            // FileDirectoryInformation needs 88 bytes for 84 of content, and 87 are refused. The
            // -1 checks that a negative length is not taken for a huge unsigned one.
            for (LONG Short : {Exact - 1, (LONG)0, (LONG)-1}) {
                Buffer B;
                LONG Remaining = Short;
                EXPECT_EQ(Write(How, E, C.Class, B.At(0), &Remaining), STATUS_INSUFFICIENT_RESOURCES);
                // A refusal must leave the count alone, since a caller filling several records
                // goes on using it.
                EXPECT_EQ(Remaining, Short);
                EXPECT_TRUE(B.Untouched());
            }
            Buffer B;
            // The limit is inclusive: a record that uses up the last byte is accepted and leaves
            // 0.
            LONG Remaining = Exact;
            ASSERT_EQ(Write(How, E, C.Class, B.At(0), &Remaining), STATUS_SUCCESS);
            EXPECT_EQ(Remaining, 0);
            B.ExpectRecord(Image(C, Expected(How, C)));
        }
    }
}

TEST_F(DirInfoTest, UnsupportedClassWritesNothing)
{
    TestEntry E;
    // The first two are not directory classes. The third is one, but it is not among those
    // supported and has to be refused just the same, even with ample room.
    for (FILE_INFORMATION_CLASS Class :
         {FileBasicInformation, FileNameInformation, FileIdGlobalTxDirectoryInformation}) {
        for (Writer How : Writers) {
            Buffer B;
            LONG Remaining = 1000;
            EXPECT_EQ(Write(How, E, Class, B.At(0), &Remaining), STATUS_INVALID_PARAMETER) << Class;
            EXPECT_EQ(Remaining, 1000);
            EXPECT_TRUE(B.Untouched());
        }
    }
}

// The rounding is taken on the record's address: the end falls on an 8-byte
// boundary wherever the record starts.
TEST_F(DirInfoTest, LengthRoundsTheEndOfTheRecordInMemory)
{
    const struct {
        size_t Shift;
        // The record needs 64 + 12 = 76 bytes. From shift 0 it ends at 76 and is padded to 80;
        // from 4 it ends at 80 and takes no padding; from 2 it ends at 78 and takes two bytes;
        // from 6 it ends at 82 and is padded to 88, so it takes 82.
        LONG Taken;
    } Cases[] = {{0, 80}, {4, 76}, {2, 78}, {6, 82}};
    UNICODE_STRING Name = TestView(u"abcdef");
    FILE_BASIC_INFORMATION Basic = {};
    FILE_STANDARD_INFORMATION Standard = {};
    for (const auto& Case : Cases) {
        Buffer B;
        LONG Remaining = 500;
        ASSERT_EQ(PlvCopyDirInfo(FileDirectoryInformation, &Name, NULL, &Basic, &Standard, 0, B.At(Case.Shift),
                                 &Remaining),
                  STATUS_SUCCESS);
        EXPECT_EQ(500 - Remaining, Case.Taken) << Case.Shift;
        EXPECT_EQ((Case.Shift + Case.Taken) % 8, 0u);
        // 64 + 12 bytes of name, then zeros up to the rounded end.
        EXPECT_EQ(memcmp(B.Bytes + Case.Shift + 64, u"abcdef", 12), 0);
        for (size_t I = Case.Shift + 76; I < Case.Shift + Case.Taken; I++)
            EXPECT_EQ(B.Bytes[I], 0) << I;
        // The padding stops exactly at the boundary; the next byte still belongs to whatever
        // follows the record.
        EXPECT_EQ(B.Bytes[Case.Shift + Case.Taken], Guard);
    }
}

// Records chained the way the multi-record loop does: each NextEntryOffset is
// the length the record took, the last one 0; the next record that does not
// fit leaves the buffer as it was.
TEST_F(DirInfoTest, ChainedListingRecordsStayAligned)
{
    const std::u16string Names[] = {u"a", u"Plans [Collection-45]", u"Report.doc", u"x.y", u"Last one.txt"};
    for (const ClassRow& C : {Classes[3], Classes[4], Classes[5]}) {
        SCOPED_TRACE(C.Class);
        std::vector<ULONG> Taken;
        // Rounding the length is enough here, although the writer rounds the end address: the
        // buffer starts on an 8-byte boundary and each record ends on one, so the next starts on
        // one too.
        for (const std::u16string& Name : Names)
            Taken.push_back((ULONG)((C.FileName + Name.size() * 2 + 7) & ~7u));
        // Room for all but the last record, and one byte less than it needs.
        LONG Room = -1;
        // For FileNamesInformation the lengths are 16, 56, 32, 24 and 40, which makes Room 167.
        // After four records 39 bytes are left where the fifth needs 40.
        for (size_t I = 0; I < Taken.size(); I++)
            Room += (LONG)Taken[I];
        Buffer B;
        LONG Remaining = Room;
        PUCHAR Cursor = B.Bytes;
        PUCHAR Last = NULL;
        for (size_t I = 0; I < 5; I++) {
            // Title stays empty, so the extended class adds neither separator nor trailer and the
            // lengths in Taken hold for it as well.
            PlvDirInfoSource Source = {};
            Source.Index = (ULONG)I;
            Source.LongName = TestView(Names[I]);
            Source.ObjectHandle = TestView(u"Document-9");
            LONG Before = Remaining;
            NTSTATUS Status = PlvDirInfo_FormatListingRecord(C.Class, &Source, TRUE, Cursor, &Remaining);
            if (I == 4) {
                EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
                EXPECT_EQ(Remaining, Before);
                break;
            }
            ASSERT_EQ(Status, STATUS_SUCCESS);
            ASSERT_EQ((ULONG)(Before - Remaining), Taken[I]);
            // The writer leaves NextEntryOffset at 0; linking the records is the loop's work, done
            // only once the length of the record is known.
            memcpy(Cursor, &Taken[I], sizeof(ULONG));
            Last = Cursor;
            Cursor += Taken[I];
        }
        ULONG Zero = 0;
        // The loop gave the last accepted record its own length as a link, which would lead into
        // bytes never written. Setting it to 0 ends the chain.
        memcpy(Last, &Zero, sizeof Zero);
        EXPECT_EQ(Remaining, (LONG)Taken[4] - 1);
        // Everything from Cursor on is still a guard, so the refused fifth record wrote nothing.
        for (size_t I = Cursor - B.Bytes; I < sizeof B.Bytes; I++)
            ASSERT_EQ(B.Bytes[I], Guard) << I;

        // Walking the chain finds the four records in order, each 8-byte aligned.
        std::vector<std::u16string> Seen;
        ULONG Offset = 0;
        while (true) {
            EXPECT_EQ(Offset % 8, 0u);
            ULONG Next, Index, Length;
            memcpy(&Next, B.Bytes + Offset, 4);
            memcpy(&Index, B.Bytes + Offset + 4, 4);
            memcpy(&Length, B.Bytes + Offset + C.FileNameLength, 4);
            // Seen has not grown yet, so its size is the position of this record, the same number
            // that went in as Source.Index.
            EXPECT_EQ(Index, Seen.size());
            Seen.emplace_back((const char16_t*)(B.Bytes + Offset + C.FileName), Length / 2);
            if (Next == 0)
                break;
            Offset += Next;
        }
        EXPECT_EQ(Seen, std::vector<std::u16string>(Names, Names + 4));
    }
}

TEST_F(DirInfoTest, ShortNamesOfSingleAnswers)
{
    const struct {
        const char16_t* Name;
        const char16_t* Given;  // NULL: none given
        std::u16string Carried;
    } Cases[] = {
        // Without one an 8.3 name is generated; an 8.3 long name is its own.
        {u"NOTES.TXT", NULL, u"NOTES.TXT"},
        {u"Report.doc", u"REPO~1.DOC", u"REPO~1.DOC"},
        // 24 bytes fit the field; 26 leave it empty.
        {u"Quarterly report.doc", u"ABCDEFGH.DOC", u"ABCDEFGH.DOC"},
        {u"Quarterly report.doc", u"ABCDEFGHI.DOC", u""},
        {u"Quarterly report.doc", u"", u""},
    };
    FILE_BASIC_INFORMATION Basic = {};
    FILE_STANDARD_INFORMATION Standard = {};
    for (const ClassRow& C : {Classes[2], Classes[4]}) {
        for (const auto& Case : Cases) {
            SCOPED_TRACE(testing::Message() << C.Class << " " << (Case.Given != NULL ? "given" : "none"));
            // NULL and an empty name are different requests: for NULL a short name is generated,
            // while an empty one that was given is carried as empty. The view of u"" only fills
            // the variable and is not passed on in the NULL case.
            UNICODE_STRING Name = TestView(Case.Name), Given = TestView(Case.Given != NULL ? Case.Given : u"");
            Buffer B;
            LONG Remaining = 1000;
            ASSERT_EQ(PlvCopyDirInfo(C.Class, &Name, Case.Given != NULL ? &Given : NULL, &Basic, &Standard, 0,
                                     B.At(0), &Remaining),
                      STATUS_SUCCESS);
            Want W;
            W.Name = Case.Name;
            W.Short = Case.Carried;
            // Image leaves the unused part of the short-name field at 0, so a short or omitted
            // name may not leave guard bytes behind there.
            B.ExpectRecord(Image(C, W));
        }
    }

    // A long name gets a generated 8.3 name: a base of at most 8 characters
    // and an extension of at most 3.
    UNICODE_STRING Name = TestView(u"Quarterly report 2024.docx");
    Buffer B;
    LONG Remaining = 1000;
    ASSERT_EQ(PlvCopyDirInfo(FileBothDirectoryInformation, &Name, NULL, &Basic, &Standard, 0, B.At(0), &Remaining),
              STATUS_SUCCESS);
    // In this class the length byte is at 68 and the text starts at 70; the length counts bytes
    // and is halved for characters.
    std::u16string Short((const char16_t*)(B.Bytes + 70), B.Bytes[68] / 2);
    ASSERT_FALSE(Short.empty());
    size_t Dot = Short.find(u'.');
    // Has to stop the test, because the arithmetic on Dot below means nothing when no dot was
    // found.
    ASSERT_NE(Dot, std::u16string::npos) << "short name keeps the extension";
    EXPECT_LE(Dot, 8u);
    // The extension of the long name, docx, has four characters, so it cannot be taken over whole.
    EXPECT_LE(Short.size() - Dot - 1, 3u);
    // The long name has two spaces, and neither may reach the generated name.
    EXPECT_EQ(Short.find(u' '), std::u16string::npos);
}

TEST_F(DirInfoTest, ListingShortNameTooLongForTheFieldIsLeftOut)
{
    for (const ClassRow& C : {Classes[2], Classes[4]}) {
        PlvDirInfoSource Source = {};
        Source.LongName = TestView(u"Report.doc");
        // 13 characters are 26 bytes, two more than the field holds. The record must still
        // succeed, with a length of 0 and an empty field instead of a cut name; W.Short is
        // therefore left empty.
        Source.ShortName = TestView(u"ABCDEFGHI.DOC");
        Buffer B;
        LONG Remaining = 1000;
        ASSERT_EQ(PlvDirInfo_FormatListingRecord(C.Class, &Source, TRUE, B.At(0), &Remaining), STATUS_SUCCESS);
        Want W;
        W.Name = u"Report.doc";
        B.ExpectRecord(Image(C, W));
    }
}

TEST_F(DirInfoTest, FileIdFromTheObjectHandle)
{
    const struct {
        const char16_t* Handle;
        // The kind of object goes into the upper half and the number after the dash into the
        // lower: Collection-45 gives 2 * 4294967296 + 45 = 8589934637. An empty handle gives 0.
        ULONGLONG FileId;
    } Cases[] = {
        {u"Document-1234", DocumentId1234},
        {u"Collection-45", 2ULL << 32 | 45},
        {u"Workspace-7", 20ULL << 32 | 7},
        {u"", 0},
    };
    for (const ClassRow& C : {Classes[4], Classes[5]}) {
        for (const auto& Case : Cases) {
            PlvDirInfoSource Source = {};
            Source.LongName = TestView(u"n");
            Source.ObjectHandle = TestView(Case.Handle);
            Buffer B;
            LONG Remaining = 1000;
            ASSERT_EQ(PlvDirInfo_FormatListingRecord(C.Class, &Source, FALSE, B.At(0), &Remaining), STATUS_SUCCESS);
            ULONGLONG FileId;
            // Copied out as bytes, so the read does not depend on the type or alignment of the
            // buffer.
            memcpy(&FileId, B.Bytes + C.FileId, 8);
            EXPECT_EQ(FileId, Case.FileId) << C.Class << " " << Chars(Case.Handle);
        }
    }
}

TEST_F(DirInfoTest, TitleFollowsTheNameOnlyInExtendedRecords)
{
    PlvDirInfoSource Source = {};
    Source.LongName = TestView(u"Report.doc");
    Source.Title = TestView(u"Quarterly");
    Source.Attributes = FILE_ATTRIBUTE_ARCHIVE | 0x800000;
    for (const ClassRow& C : Classes) {
        Buffer B;
        LONG Remaining = 1000;
        ASSERT_EQ(PlvDirInfo_FormatListingRecord(C.Class, &Source, TRUE, B.At(0), &Remaining), STATUS_SUCCESS);
        Want W;
        W.Name = u"Report.doc";
        // The bit 0x800000 is expected back in every class, extended or not: the writer must not
        // filter it.
        W.Attributes = FILE_ATTRIBUTE_ARCHIVE | 0x800000;
        if (C.Class == FileIdFullDirectoryInformation) {
            // 80 + 20 + 2 + 18 = 120: FileNameLength counts the name alone.
            W.Trailer = u"Quarterly";
            EXPECT_EQ(1000 - Remaining, 120);
        }
        B.ExpectRecord(Image(C, W));
    }
}

TEST_F(DirInfoTest, FillBasicInfoFromEntries)
{
    const struct {
        RecordFields Row;
        // A size that is an exact multiple still gets one more unit: 0 and 4095 give 4096, but
        // 4096 gives 8192. The folder's 7 is passed through without rounding.
        LONGLONG Allocation;
        BOOLEAN Directory;
    } Cases[] = {
        {Doc(u"Document-1", u"", u"empty.txt", 0), 4096, FALSE},
        {Doc(u"Document-2", u"", u"a.txt", 4095), 4096, FALSE},
        {Doc(u"Document-3", u"", u"b.txt", 4096), 8192, FALSE},
        {Folder(u"Collection-4", u"", u"Plans", 7), 7, TRUE},
    };
    for (const auto& Case : Cases) {
        RecordFields Row = Case.Row;
        Row.Attributes |= PLV_ATTRIBUTE_LOCKED;
        Row.LastWrite = Modified;
        Row.LastAccess = Accessed;
        PlvDirEntry* Entry = MakeRecord(Row);
        // The entry's own AllocationSize does not decide for documents.
        if (!Case.Directory)
            Entry->AllocationSize = 1;
        Entry->CreationTime = TestFields(Created);
        Entry->ChangeTime = TestFields(Changed);
        FILE_BASIC_INFORMATION Basic;
        FILE_STANDARD_INFORMATION Standard;
        // Filled with a value that no checked field should have, so a field the function forgets
        // to set shows up in the checks below.
        memset(&Basic, 0xEE, sizeof Basic);
        memset(&Standard, 0xEE, sizeof Standard);
        // Not set by the function: the caller's TRUE has to be there after the call too.
        Standard.DeletePending = TRUE;
        PlvDirEntry_FillBasicInfo(Entry, &Basic, &Standard);
        EXPECT_EQ(Basic.CreationTime.QuadPart, Created);
        EXPECT_EQ(Basic.LastAccessTime.QuadPart, Accessed);
        EXPECT_EQ(Basic.LastWriteTime.QuadPart, Modified);
        EXPECT_EQ(Basic.ChangeTime.QuadPart, Changed);
        EXPECT_EQ(Basic.FileAttributes, Row.Attributes);
        EXPECT_EQ(Standard.AllocationSize.QuadPart, Case.Allocation) << Row.LongName.size();
        EXPECT_EQ(Standard.EndOfFile.QuadPart, Row.EndOfFile);
        EXPECT_EQ(Standard.NumberOfLinks, 1u);
        EXPECT_EQ(Standard.DeletePending, TRUE);
        EXPECT_EQ(Standard.Directory, Case.Directory);

        // Either output may be left out.
        FILE_STANDARD_INFORMATION Only = {};
        PlvDirEntry_FillBasicInfo(Entry, NULL, &Only);
        EXPECT_EQ(Only.AllocationSize.QuadPart, Case.Allocation);
        FILE_BASIC_INFORMATION BasicOnly = {};
        PlvDirEntry_FillBasicInfo(Entry, &BasicOnly, NULL);
        EXPECT_EQ(BasicOnly.LastWriteTime.QuadPart, Modified);
        // Released by hand, which is reached on each pass because the checks above are EXPECT and
        // do not leave the test early.
        Pool_Free(Entry);
    }
}

class DirInfoLogTest : public TraceFixture {};

// The refusals of a single answer are logged as directory-management lines
// of level 1; a record that fits writes no line.
TEST_F(DirInfoLogTest, RefusedSingleAnswersAreLogged)
{
    UNICODE_STRING Name = TestView(u"Report.doc");
    FILE_BASIC_INFORMATION Basic = {};
    FILE_STANDARD_INFORMATION Standard = {};
    alignas(8) UCHAR Record[256];
    LONG Remaining = sizeof Record;
    ASSERT_EQ(PlvCopyDirInfo(FileDirectoryInformation, &Name, NULL, &Basic, &Standard, 0, Record, &Remaining),
              STATUS_SUCCESS);
    EXPECT_EQ(ReadLog().find("PlvCopyDirInfo"), std::string::npos);
    // The successful call lowered the count, so it is reset; this way the next refusal can only
    // come from the class.
    Remaining = sizeof Record;
    EXPECT_EQ(PlvCopyDirInfo(FileBasicInformation, &Name, NULL, &Basic, &Standard, 0, Record, &Remaining),
              STATUS_INVALID_PARAMETER);
    // Just the fixed part of the class. With the name the record needs 64 + 20 = 84 bytes, rounded
    // to 88, so the class is accepted and the space is what fails.
    Remaining = 64;
    EXPECT_EQ(PlvCopyDirInfo(FileDirectoryInformation, &Name, NULL, &Basic, &Standard, 0, Record, &Remaining),
              STATUS_INSUFFICIENT_RESOURCES);
    std::string Log = ReadLog();
    for (const char* Text :
         {"PlvCopyDirInfo stopped: Invalid InfoClass", "PlvCopyDirInfo stopped: Insufficient Space"}) {
        size_t At = Log.find(Text);
        ASSERT_NE(At, std::string::npos) << Log;
        size_t Start = Log.rfind('\n', At);
        // Cuts the line from its start through the first character of the message. When no newline
        // precedes it, Start is npos and At - Start wraps round to At + 1, which is the right
        // length from position 0.
        std::string Line = Log.substr(Start == std::string::npos ? 0 : Start + 1, At - Start);
        EXPECT_NE(Line.find("[E40-L1-"), std::string::npos) << Line;
    }
}

// ---- Adjustments of records that the local file system wrote ----

namespace {

class LocalFolderTest : public PlvRootTest {
protected:
    // Returns a handle that the caller must close. A failed open is reported but does not stop the
    // caller, which then gets whatever ZwCreateFile left in Handle, initially NULL.
    HANDLE Open(const std::u16string& Path, ULONG Disposition, ULONG Options)
    {
        UNICODE_STRING Name = TestView(Path);
        OBJECT_ATTRIBUTES Attributes;
        InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
        IO_STATUS_BLOCK Iosb = {};
        HANDLE Handle = NULL;
        // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE in the access mask. With it the later
        // writes and queries are complete on return, so their status block can be read without
        // waiting.
        EXPECT_EQ(ZwCreateFile(&Handle, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &Attributes, &Iosb, NULL,
                               FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, Disposition,
                               Options | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0),
                  STATUS_SUCCESS)
            << std::string(Path.begin(), Path.end());
        return Handle;
    }
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The folder has to exist before the files in it. FILE_CREATE fails on a name that is
        // already there, so each test depends on starting without C:\offline.
        ZwClose(Open(u"C:\\offline", FILE_CREATE, FILE_DIRECTORY_FILE));
        HANDLE File = Open(u"C:\\offline\\[Collection-5]Report.doc", FILE_CREATE, 0);
        // Exactly one 4096-byte unit, the edge case for rounding: the allocation test expects two
        // units from it.
        std::string Content(4096, 'x');
        IO_STATUS_BLOCK Iosb;
        ASSERT_EQ(ZwWriteFile(File, NULL, NULL, NULL, &Iosb, Content.data(), (ULONG)Content.size(), NULL, NULL),
                  STATUS_SUCCESS);
        ZwClose(File);
        ZwClose(Open(u"C:\\offline\\[Collection-5]Plans", FILE_CREATE, FILE_DIRECTORY_FILE));
        ZwClose(Open(u"C:\\offline\\Plain.txt", FILE_CREATE, 0));
    }
    // One record for Pattern, written at the start of Buffer as the
    // local-folder source asks for it; the bytes written.
    ULONG Query(FILE_INFORMATION_CLASS Class, const char16_t* Pattern, PVOID Buffer, ULONG Length)
    {
        // A fresh handle for each call, because a directory handle keeps the search pattern of its
        // first query.
        HANDLE Folder = Open(u"C:\\offline", FILE_OPEN, FILE_DIRECTORY_FILE);
        UNICODE_STRING Name = TestView(Pattern);
        IO_STATUS_BLOCK Iosb = {};
        // The two TRUE arguments ask for a single entry and for a scan from the beginning. Length
        // must hold the whole record including its name, or the status is not STATUS_SUCCESS.
        EXPECT_EQ(ZwQueryDirectoryFile(Folder, NULL, NULL, NULL, &Iosb, Buffer, Length, Class, TRUE, &Name, TRUE),
                  STATUS_SUCCESS);
        ZwClose(Folder);
        return (ULONG)Iosb.Information;
    }
};

// Reads a field by copying its bytes, so the offset need not suit the type's alignment. The caller
// picks T by the width of the field: ULONG for lengths and attributes, LONGLONG for sizes.
template <typename T>
T Field(const UCHAR* Record, size_t Offset)
{
    T Value;
    memcpy(&Value, Record + Offset, sizeof Value);
    return Value;
}

std::u16string NameOf(const ClassRow& C, const UCHAR* Record)
{
    return std::u16string((const char16_t*)(Record + C.FileName), Field<ULONG>(Record, C.FileNameLength) / 2);
}

}  // namespace

TEST_F(LocalFolderTest, BracketPrefixIsStrippedAndItsBytesGivenBack)
{
    for (const ClassRow& C : Classes) {
        SCOPED_TRACE(C.Class);
        alignas(8) UCHAR Record[512];
        const LONG Before = sizeof Record;
        // The pattern matches the stored name by its end, so the query does not need to spell out
        // the prefix.
        ULONG Written = Query(C.Class, u"*]Report.doc", Record, sizeof Record);
        ASSERT_EQ(NameOf(C, Record), u"[Collection-5]Report.doc");
        // What a caller has left after the record was written; the strip adds the freed bytes to
        // it.
        LONG Remaining = Before - (LONG)Written;
        ASSERT_TRUE(PlvDirInfo_StripBracketPrefix(C.Class, Record, Before, Written, &Remaining));
        EXPECT_EQ(NameOf(C, Record), u"Report.doc");
        // "[Collection-5]" is 14 characters.
        EXPECT_EQ(Remaining, Before - (LONG)Written + 28);

        // A name without a bracket is left as it is.
        Written = Query(C.Class, u"Plain.txt", Record, sizeof Record);
        std::vector<UCHAR> Copy(Record, Record + Written);
        // An arbitrary value that must survive: when nothing is stripped, the count may not be
        // touched.
        Remaining = 12345;
        EXPECT_FALSE(PlvDirInfo_StripBracketPrefix(C.Class, Record, Before, Written, &Remaining));
        EXPECT_EQ(Remaining, 12345);
        EXPECT_EQ(std::vector<UCHAR>(Record, Record + Written), Copy);
    }
}

TEST_F(LocalFolderTest, StripLeavesRecordsItCannotTrust)
{
    const ClassRow& C = Classes[0];
    alignas(8) UCHAR Record[512];
    ULONG Written = Query(C.Class, u"*]Report.doc", Record, sizeof Record);
    // Takes the whole buffer, not only the bytes written, so a change behind the record is found
    // too.
    std::vector<UCHAR> Copy(Record, Record + sizeof Record);
    LONG Remaining = 7;
    // A name that would reach past the bytes written, a record shorter than
    // its fixed part, and a class without FileName.
    EXPECT_FALSE(PlvDirInfo_StripBracketPrefix(C.Class, Record, 512, Written - 2, &Remaining));
    // One byte short of the fixed part, 63 instead of 64, so the name cannot even begin inside the
    // record.
    EXPECT_FALSE(PlvDirInfo_StripBracketPrefix(C.Class, Record, 512, C.FileName - 1, &Remaining));
    EXPECT_FALSE(PlvDirInfo_StripBracketPrefix(FileBasicInformation, Record, 512, Written, &Remaining));
    EXPECT_EQ(Remaining, 7);
    EXPECT_EQ(std::vector<UCHAR>(Record, Record + sizeof Record), Copy);
}

TEST_F(LocalFolderTest, AllocationIsRoundedFromTheEndOfFile)
{
    for (const ClassRow& C : Classes) {
        SCOPED_TRACE(C.Class);
        alignas(8) UCHAR Record[512];
        ULONG Written = Query(C.Class, u"*]Report.doc", Record, sizeof Record);
        std::vector<UCHAR> Before(Record, Record + Written);
        // FileNamesInformation has no size fields. The call must say so with FALSE and leave the
        // record alone, since offset 48 lies in the name there.
        if (!C.Details) {
            EXPECT_FALSE(PlvDirInfo_RoundAllocation(C.Class, Record));
            EXPECT_EQ(std::vector<UCHAR>(Record, Record + Written), Before);
            continue;
        }
        ASSERT_EQ(Field<LONGLONG>(Record, 40), 4096);
        ASSERT_TRUE(PlvDirInfo_RoundAllocation(C.Class, Record));
        // (4096 / 4096 + 1) * 4096 = 8192: a full unit is followed by one more.
        EXPECT_EQ(Field<LONGLONG>(Record, 48), 8192);
        // Nothing else moved.
        memcpy(Before.data() + 48, Record + 48, 8);
        EXPECT_EQ(std::vector<UCHAR>(Record, Record + Written), Before);

        // A folder: class 38 keeps what the file system gave, the others round.
        Query(C.Class, u"*]Plans", Record, sizeof Record);
        ASSERT_NE(Field<ULONG>(Record, 56) & FILE_ATTRIBUTE_DIRECTORY, 0u);
        // Both values are read before the call, because it may overwrite the allocation size at
        // offset 48.
        LONGLONG Given = Field<LONGLONG>(Record, 48), EndOfFile = Field<LONGLONG>(Record, 40);
        // TRUE is also expected for the class that keeps its value, so the result does not tell
        // whether the size changed.
        ASSERT_TRUE(PlvDirInfo_RoundAllocation(C.Class, Record));
        EXPECT_EQ(Field<LONGLONG>(Record, 48),
                  C.Class == FileIdFullDirectoryInformation ? Given : (EndOfFile / 4096 + 1) * 4096);
    }
}

TEST_F(LocalFolderTest, SubmissionRecordsAreMarkedReadOnly)
{
    for (const ClassRow& C : Classes) {
        SCOPED_TRACE(C.Class);
        alignas(8) UCHAR Record[512];
        ULONG Written = Query(C.Class, u"Plain.txt", Record, sizeof Record);
        if (!C.Details) {
            std::vector<UCHAR> Before(Record, Record + Written);
            EXPECT_FALSE(PlvDirInfo_MarkReadOnly(C.Class, Record));
            EXPECT_EQ(std::vector<UCHAR>(Record, Record + Written), Before);
            continue;
        }
        const struct {
            // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is replaced by the read-only
            // bit rather than combined with it. Other bits stay, and a record that is already
            // read-only does not change.
            ULONG Given, Marked;
        } Cases[] = {
            {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_READONLY},
            {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
            {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
        };
        // The file was created with FILE_ATTRIBUTE_NORMAL, but the file system reports the archive
        // bit. Finding it here also confirms that offset 56 is right before the loop writes to it.
        ASSERT_EQ(Field<ULONG>(Record, 56), (ULONG)FILE_ATTRIBUTE_ARCHIVE);
        for (const auto& Case : Cases) {
            // Puts the attributes straight into the record, so cases can be tried that the file on
            // disk does not have.
            memcpy(Record + 56, &Case.Given, 4);
            ASSERT_TRUE(PlvDirInfo_MarkReadOnly(C.Class, Record));
            EXPECT_EQ(Field<ULONG>(Record, 56), Case.Marked) << Case.Given;
        }
        EXPECT_EQ(NameOf(C, Record), u"Plain.txt");
    }
}
