// Range maps: the stream text and its reader, the range list, saving and
// adopting temporary files, and the keys that keep two users apart.
#include "rangemaptest.h"

#include "servermap.h"

namespace {

namespace fs = std::filesystem;

// A record of alice's Document-5 with the given ranges, on no list.
struct LooseMap {
    // Ranges are pairs of offset and length. They go in through the same call that records
    // arriving data, so touching or overlapping ones would be merged as they are added.
    explicit LooseMap(const std::u16string& Path, RangeList Ranges = {})
    {
        SysuserId Owner = TestKey("ALICE");
        Map = PlvRangeMap_New(Path.c_str(), &Owner, u"srv1", u"Document-5");
        for (const auto& R : Ranges)
            EXPECT_EQ(PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, R.first, R.second), STATUS_SUCCESS);
    }
    ~LooseMap() { PlvRangeMap_Free(PlvDevice, Map); }
    // The destructor frees the record, so a copy would free it a second time.
    LooseMap(const LooseMap&) = delete;
    LooseMap& operator=(const LooseMap&) = delete;
    PlvRangeMap* operator->() const { return Map; }
    PlvRangeMap* Map;
};

TEST_F(RangeMapTest, StreamTextHasTheLengthLineHeaderAndRanges)
{
    LooseMap Map(Temp16(u"alice"), {{0, 65536}});
    Map->WriteTime = 132000000000000000LL;
    Map->FileSize = 1 << 20;
    strcpy(Map->Prefetch.ETag, "\"a1\"");
    // The ETag is written as hexadecimal digits, so the four characters "a1" with their quotes
    // become 22613122. A range is written length first, then '@' and the offset.
    std::string Body =
        "{DV=1.0;SN=srv1;FH=Document-5;WT=132000000000000000;FS=1048576;FA=0;ET=22613122;RC=1}\n{65536@0}\n";
    // The length counts its own line too, four digits and a line feed. The body has 96 bytes here,
    // so the line reads 0101.
    std::string Length = std::to_string(Body.size() + 5);
    EXPECT_EQ(StreamText(Map.Map), std::string(4 - Length.size(), '0') + Length + "\n" + Body);

    // Adding the next block joins it: one range line.
    ASSERT_EQ(PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, 65536, 65536), STATUS_SUCCESS);
    EXPECT_NE(StreamText(Map.Map).find("RC=1}\n{131072@0}\n"), std::string::npos);
    // A shorter block inside a range sets its end.
    ASSERT_EQ(PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, 100, 100), STATUS_SUCCESS);
    // The block ends at 100 + 100 = 200, so the range that reached to 131072 is cut there and the
    // bytes behind it no longer count as held.
    EXPECT_EQ(RangesOf(Map.Map), (RangeList{{0, 200}}));

    LooseMap Empty(Temp16(u"alice"));
    std::string Text = StreamText(Empty.Map);
    // No range lines behind the header.
    EXPECT_EQ(Text.substr(Text.size() - 7), ";RC=0}\n");
}

TEST_F(RangeMapTest, StreamsWrittenAreReadBack)
{
    fs::create_directories(TempDisk("alice").parent_path());
    // The stream is attached to the temporary file under that file's name, so the file itself is
    // created first.
    WriteFile(TempDisk("alice"), "");
    // The ranges are compared in list order, so the unsorted case shows that neither writing nor
    // reading sorts them. The length 0xC0000000 is 3 GiB and would turn negative in a signed
    // 32-bit number.
    struct Case {
        const char* Name;
        RangeList Ranges;
    } Cases[] = {
        {"no ranges", {}},
        {"one range", {{0, 4096}}},
        {"ranges in list order", {{1 << 20, 10}, {0, 100}, {500, 7}}},
        {"a range of more than 2 GiB", {{0, 0xC0000000u}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LooseMap Written(Temp16(u"alice"), C.Ranges);
        Written->WriteTime = 77;
        Written->FileSize = 0x100000000LL;
        Written->Attributes = FILE_ATTRIBUTE_ARCHIVE;
        // A version's ETag may hold the stream's own separators.
        strcpy(Written->Prefetch.ETag, "W/\"7;}\xe9\"");
        ASSERT_EQ(PlvRangeMap_Write(Written.Map), STATUS_SUCCESS);
        // A fresh record is used for reading, so the times, sizes, ranges and ETag checked below
        // can only have come from the stream.
        LooseMap Read(Temp16(u"alice"));
        ASSERT_EQ(PlvRangeMap_Read(Read.Map), STATUS_SUCCESS);
        EXPECT_EQ(RangesOf(Read.Map), RangesOf(Written.Map));
        EXPECT_EQ(Read->WriteTime, 77);
        EXPECT_EQ(Read->FileSize, 0x100000000LL);
        EXPECT_EQ(Read->Attributes, (ULONG)FILE_ATTRIBUTE_ARCHIVE);
        // The separators and the byte 0xE9 come back unchanged because the text holds them as
        // hexadecimal digits.
        EXPECT_STREQ(Read->Prefetch.ETag, Written->Prefetch.ETag);
        EXPECT_EQ(std::u16string(Read->ServerName), u"srv1");
        EXPECT_EQ(std::u16string(Read->Handle), u"Document-5");
    }
    // A text of 8192 bytes or more is written whole and refused when read.
    RangeList Many;
    // The ranges are one byte long and a million apart, so none of them join. Their lines alone
    // take 9684 bytes, from 6 for the first to 14 for the last, which is well past the limit.
    for (LONGLONG i = 0; i < 700; i++)
        Many.emplace_back(i * 1000000, 1);
    LooseMap Long(Temp16(u"alice"), Many);
    ASSERT_EQ(PlvRangeMap_Write(Long.Map), STATUS_SUCCESS);
    EXPECT_GE(fs::file_size(TempDisk("alice").string() + ":LVDriveRangeMap"), 8192u);
    LooseMap Refused(Temp16(u"alice"));
    EXPECT_EQ(PlvRangeMap_Read(Refused.Map), STATUS_INVALID_PARAMETER);
    // No stream at all: the file system's answer.
    LooseMap Missing(u"\\DosDevices\\C:\\Temp\\alice\\LVDrive\\srv1\\Document-9.tmp");
    EXPECT_EQ(PlvRangeMap_Read(Missing.Map), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RangeMapTest, LengthLinesOutsideTheirBoundsAreRefused)
{
    // This body has 55 bytes, so the line that is accepted reads 0060. The others hold a number
    // too small or too large, a space in place of the line feed, a letter among the digits, or
    // fewer than four digits.
    std::string Body = "{DV=1.0;SN=srv1;FH=Document-5;WT=1;FS=2;FA=0;ET=;RC=0}\n";
    struct Case {
        std::string Stream;
        NTSTATUS Status;
    } Cases[] = {
        {std::to_string(Body.size() + 5).insert(0, "00") + "\n" + Body, STATUS_SUCCESS},
        {"0024\n" + Body, STATUS_INVALID_PARAMETER},
        {"8192\n" + Body, STATUS_INVALID_PARAMETER},
        {"0056 " + Body, STATUS_INVALID_PARAMETER},
        {"00x6\n" + Body, STATUS_INVALID_PARAMETER},
        {"005", STATUS_INVALID_PARAMETER},
    };
    WriteFile(TempDisk("alice"), "");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Stream);
        // Each pass replaces the stream and reads it into a new record, so no case sees what the
        // one before it left.
        WriteFile(TempDisk("alice").string() + ":LVDriveRangeMap", C.Stream);
        LooseMap Map(Temp16(u"alice"));
        EXPECT_EQ(PlvRangeMap_Read(Map.Map), C.Status);
    }
}

TEST_F(RangeMapTest, MalformedTextsAreRefusedWhole)
{
    // Head stops just before the range count and Untagged just before the ETag, so each case adds
    // its own ending and differs from a good text in one place.
    const std::string Head = "{DV=1.0;SN=srv1;FH=Document-5;WT=1;FS=2;FA=0;ET=;";
    const std::string Untagged = "{DV=1.0;SN=srv1;FH=Document-5;WT=1;FS=2;FA=0;";
    struct Case {
        const char* Name;
        // The text is given to the parser directly and therefore has no length line. In the case
        // past the largest offset, 9223372036854775800 still fits into 64 signed bits, but adding
        // the length 10 does not. The overlong ETag has two digits for each byte, which makes
        // PLV_OPEN_ETAG_BYTES bytes.
        std::string Text;
        NTSTATUS Status;
        RangeList Ranges;
    } Cases[] = {
        {"complete", Head + "RC=2}\n{10@0}\n{5@100}\n", STATUS_SUCCESS, {{0, 10}, {100, 5}}},
        {"more range lines than counted are ignored", Head + "RC=1}\n{10@0}\n{5@100}\n", STATUS_SUCCESS, {{0, 10}}},
        {"fewer range lines than counted", Head + "RC=2}\n{10@0}\n", STATUS_INVALID_PARAMETER, {}},
        {"version 1.1", "{DV=1.1;SN=srv1;FH=Document-5;WT=1;FS=2;FA=0;ET=;RC=0}\n", STATUS_INVALID_PARAMETER, {}},
        {"no version", "{SN=srv1;FH=Document-5;WT=1;FS=2;FA=0;ET=;RC=0}\n", STATUS_INVALID_PARAMETER, {}},
        {"keys out of order", "{DV=1.0;FH=Document-5;SN=srv1;WT=1;FS=2;FA=0;ET=;RC=0}\n", STATUS_INVALID_PARAMETER,
         {}},
        {"no write time", "{DV=1.0;SN=srv1;FH=Document-5;FS=2;FA=0;ET=;RC=0}\n", STATUS_INVALID_PARAMETER, {}},
        // Written before versions were recorded: its bytes are of a version
        // not known.
        {"no ETag", Untagged + "RC=1}\n{10@0}\n", STATUS_INVALID_PARAMETER, {}},
        {"ETag of an odd digit count", Untagged + "ET=221;RC=0}\n", STATUS_INVALID_PARAMETER, {}},
        {"ETag that is no hexadecimal text", Untagged + "ET=2g;RC=0}\n", STATUS_INVALID_PARAMETER, {}},
        {"ETag holding a NUL byte", Untagged + "ET=2200;RC=0}\n", STATUS_INVALID_PARAMETER, {}},
        {"ETag too long to keep", Untagged + "ET=" + std::string(2 * PLV_OPEN_ETAG_BYTES, 'a') + ";RC=0}\n",
         STATUS_INVALID_PARAMETER, {}},
        {"header without line feed", Head + "RC=0}", STATUS_INVALID_PARAMETER, {}},
        {"carriage return", Head + "RC=0}\r\n", STATUS_INVALID_PARAMETER, {}},
        {"range without '@'", Head + "RC=1}\n{10}\n", STATUS_INVALID_PARAMETER, {}},
        {"range without '{'", Head + "RC=1}\n10@0}\n", STATUS_INVALID_PARAMETER, {}},
        {"range without line feed", Head + "RC=1}\n{10@0}", STATUS_INVALID_PARAMETER, {}},
        {"negative offset", Head + "RC=1}\n{10@-5}\n", STATUS_INVALID_PARAMETER, {}},
        {"negative length", Head + "RC=1}\n{-10@5}\n", STATUS_INVALID_PARAMETER, {}},
        {"range past the largest offset", Head + "RC=1}\n{10@9223372036854775800}\n", STATUS_INVALID_PARAMETER, {}},
        {"offset that overflows", Head + "RC=1}\n{10@99999999999999999999}\n", STATUS_INVALID_PARAMETER, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LooseMap Map(Temp16(u"alice"));
        EXPECT_EQ(PlvRangeMap_Parse(Map.Map, C.Text.c_str()), C.Status);
        // The ranges are compared only for accepted texts. What a refused text leaves in the
        // record is not looked at, so callers should not rely on it.
        if (C.Status == STATUS_SUCCESS) {
            EXPECT_EQ(RangesOf(Map.Map), C.Ranges);
        }
    }
}

TEST_F(RangeMapTest, CoversNeedsOneRangeAroundTheWholeRequest)
{
    LooseMap Map(Temp16(u"alice"), {{0, 100}, {200, 100}});
    // The bytes from 100 to 199 are not held. A request may end exactly where a range ends, as
    // 50+50 does, but 250+51 is one byte too long. 0+300 fails although both of its ends are held,
    // and an empty request at the end of a range counts as covered.
    struct Case {
        LONGLONG Offset;
        ULONG Length;
        bool Covered;
    } Cases[] = {{0, 100, true},   {50, 50, true},    {99, 2, false}, {150, 10, false},
                 {200, 100, true}, {250, 51, false}, {0, 300, false}, {300, 0, true}};
    for (const Case& C : Cases)
        EXPECT_EQ(PlvRangeList_Covers(Map.Map, C.Offset, C.Length), C.Covered) << C.Offset << "+" << C.Length;
}

TEST_F(RangeMapTest, SavingTheWorkFileRecordsTheWholeFile)
{
    MakeFile(Disk("[Collection-12]report.docx"), 5000);
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 5000;
    UNICODE_STRING Name = Alice.PathView();
    // Files of 4 GiB and more have no temporary file.
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 0x100000000LL;
    EXPECT_EQ(PlvRangeMap_SaveForContext(&Alice.Rx, &Alice.Session, &Name, &Alice.FcbExt, &Alice.Open, FALSE),
              STATUS_INVALID_PARAMETER);
    // The refusal came before anything was moved, so with the true size put back the same open can
    // be saved.
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 5000;

    // With TRUE the work file is given up: it is gone from its old place and its 5000 bytes are
    // found under the temporary name. The record then has one range over the whole file.
    ASSERT_EQ(PlvRangeMap_SaveForContext(&Alice.Rx, &Alice.Session, &Name, &Alice.FcbExt, &Alice.Open, TRUE),
              STATUS_SUCCESS);
    EXPECT_FALSE(fs::exists(Disk("[Collection-12]report.docx")));
    EXPECT_EQ(fs::file_size(TempDisk("alice")), 5000u);
    ASSERT_EQ(Maps().size(), 1u);
    EXPECT_EQ(RangesOf(Maps()[0]), (RangeList{{0, 5000}}));
    // The open counts its use of the record. The second save finds the record and adds none.
    EXPECT_EQ(Alice.Open.RangeMapRefs, 1);
    // A file with a record is not saved again.
    EXPECT_EQ(PlvRangeMap_SaveForContext(&Alice.Rx, &Alice.Session, &Name, &Alice.FcbExt, &Alice.Open, FALSE),
              STATUS_SUCCESS);
    EXPECT_EQ(Maps().size(), 1u);

    // The stream on disk lets a later open adopt the file.
    ASSERT_EQ(PlvRangeMap_DropForFile(S(), &Alice.Session, &Alice.FcbExt), STATUS_SUCCESS);
    EXPECT_TRUE(Maps().empty());
    // The first call took the record off the list, so there is nothing left to drop. The temporary
    // file and its stream stayed on disk, which the load below depends on.
    EXPECT_EQ(PlvRangeMap_DropForFile(S(), &Alice.Session, &Alice.FcbExt), STATUS_NOT_FOUND);
    ASSERT_EQ(PlvRangeMap_LoadTempFile(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open), STATUS_SUCCESS);
    ASSERT_EQ(Maps().size(), 1u);
    EXPECT_EQ(RangesOf(Maps()[0]), (RangeList{{0, 5000}}));
    // Adopting the file counts as another use by the same open, on top of the one from the save;
    // dropping the record did not take that one back.
    EXPECT_EQ(Alice.Open.RangeMapRefs, 2);

    UString Path{};
    // Preset to a value other than the expected one, so that the 0 below must have been stored by
    // the query. The path is handed over to the caller, who frees it.
    ULONG Flags = 0xFF;
    ASSERT_EQ(PlvRangeMap_Query(&Alice.Rx, &Alice.Session, &Alice.FcbExt, &Path, &Flags), STATUS_SUCCESS);
    EXPECT_EQ(TestString(Path), Temp16(u"alice"));
    EXPECT_EQ(Flags, 0u);
    AString_Free(&Path);
}

TEST_F(RangeMapTest, OnlyATemporaryFileOfTheOpensVersionIsAdopted)
{
    // This record is on no list and serves only to write the stream. The load has to build its own
    // record from what is on disk.
    LooseMap Written(Temp16(u"alice"), {{0, 4096}});
    Written->WriteTime = Time;
    Written->FileSize = 8192;
    WriteFile(TempDisk("alice"), std::string(8192, 'x'));
    ASSERT_EQ(PlvRangeMap_Write(Written.Map), STATUS_SUCCESS);
    struct Case {
        const char* Name;
        LONGLONG OpenTime;
        LONGLONG OpenSize;
        NTSTATUS Status;
    } Cases[] = {
        // The file on disk is newer than any open here; its size decides.
        {"another size on disk", Time, 4096, STATUS_OBJECT_NAME_NOT_FOUND},
        {"the stream's version is older than the open's", Time + 1, 8192, STATUS_INVALID_PARAMETER},
        {"the same version", Time, 8192, STATUS_SUCCESS},
    };
    // The accepted case has to come last, because it puts a record on the list. The single record
    // counted afterwards also shows that the two refusals left none behind.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Alice.Open.BasicInfo.LastWriteTime.QuadPart = C.OpenTime;
        Alice.Open.StandardInfo.EndOfFile.QuadPart = C.OpenSize;
        EXPECT_EQ(PlvRangeMap_LoadTempFile(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open), C.Status);
    }
    EXPECT_EQ(Maps().size(), 1u);
    // Switched off, nothing is looked at.
    S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_RAM_READ_CACHE)] = FALSE;
    // The file would still match and a record exists, but with the switch off both calls return
    // before looking at either.
    EXPECT_EQ(PlvRangeMap_LoadTempFile(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvRangeMap_DropForFile(S(), &Alice.Session, &Alice.FcbExt), STATUS_NOT_IMPLEMENTED);
}

// Bob's map has the same name and number as Alice's; neither sees the
// other's ranges, paths or removals.
TEST_F(RangeMapTest, TwoUsersWithSameNamedMapsStayApart)
{
    PlvRangeMap* Ours = AddMap(Alice, u"alice", {{0, 4096}});
    EXPECT_EQ(FindFor(Alice), Ours);
    EXPECT_EQ(FindFor(Bob), nullptr);
    UString Path{};
    // Starts as TRUE, so that the FALSE below is known to be set by the call. The path is built
    // even when there is no record, and from Bob's own name.
    BOOLEAN Found = TRUE;
    ASSERT_EQ(PlvRangeMap_GetTempPath(&Bob.Rx, &Bob.Session, &Bob.FcbExt, &Path, &Found), STATUS_SUCCESS);
    EXPECT_FALSE(Found);
    EXPECT_EQ(TestString(Path), Temp16(u"bob"));
    AString_Free(&Path);
    // Alice has a record for the same document at this point, so a search that left out the owner
    // would drop hers.
    EXPECT_EQ(PlvRangeMap_DropForFile(S(), &Bob.Session, &Bob.FcbExt), STATUS_NOT_FOUND);

    PlvRangeMap* Theirs = AddMap(Bob, u"bob", {{0, 100}});
    EXPECT_EQ(FindFor(Bob), Theirs);
    EXPECT_EQ(FindFor(Alice), Ours);

    // Cache control selects by the owner's maps.
    ULONG Result;
    // The selection below goes through the owner's maps, so both users need an entry in the server
    // map list.
    ASSERT_EQ(ServerMap_Add(S(), FALSE, &Alice.Map, 0, &Result), STATUS_SUCCESS);
    ASSERT_EQ(ServerMap_Add(S(), FALSE, &Bob.Map, 0, &Result), STATUS_SUCCESS);
    SysuserId BobKey = TestKey("BOB");
    SysuserId Nobody = TestKey("CAROL");
    // PlvRangeMap_Matches is called with the global lock already held. Map number 0 and a NULL
    // handle stand for any: Bob's record matches for 0 and 1 but not for 2, and a named handle has
    // to be the record's own.
    ExAcquireFastMutex(&S()->PlvGlobalLock);
    EXPECT_TRUE(PlvRangeMap_Matches(S(), Theirs, &BobKey, 0, NULL));
    EXPECT_TRUE(PlvRangeMap_Matches(S(), Theirs, &BobKey, 1, u"Document-5"));
    EXPECT_FALSE(PlvRangeMap_Matches(S(), Theirs, &BobKey, 2, NULL));
    EXPECT_FALSE(PlvRangeMap_Matches(S(), Theirs, &BobKey, 0, u"Document-6"));
    EXPECT_FALSE(PlvRangeMap_Matches(S(), Ours, &BobKey, 0, NULL));
    EXPECT_FALSE(PlvRangeMap_Matches(S(), Theirs, &Nobody, 0, NULL));
    ExReleaseFastMutex(&S()->PlvGlobalLock);

    WriteFile(TempDisk("bob"), "b");
    WriteFile(TempDisk("alice"), "a");
    // With TRUE the temporary files go along with the records. Bob's is deleted, while Alice's
    // record and file for the same server and document stay.
    EXPECT_EQ(PlvRangeMap_DropForMap(S(), &BobKey, 1, NULL, TRUE), 0u);
    EXPECT_EQ(Maps(), std::vector<PlvRangeMap*>{Ours});
    EXPECT_FALSE(fs::exists(TempDisk("bob")));
    EXPECT_TRUE(fs::exists(TempDisk("alice")));
}

TEST_F(RangeMapTest, ExpiryKeepsOnlyRecentlyUsedBuffers)
{
    PlvRangeMap* Plain = AddMap(Alice, u"alice", {{0, 10}});
    PlvRangeMap* Recent = AddMap(Bob, u"bob", {{0, 10}});
    // The record owns the buffer from here on, and expiry frees it. The total is set by hand
    // because this allocation goes past the code that counts prefetch buffers.
    Recent->Prefetch.Buffer = static_cast<PUCHAR>(Pool_AllocNonPaged(16));
    Recent->Prefetch.BufferSize = 16;
    S()->PrefetchBytes = 16;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    // The buffer was last used five seconds ago. That is inside the limit of 10 used first, and
    // still will be if the test runs a little slowly.
    Recent->Prefetch.LastUseTime = Now.QuadPart - 5 * TestSecond;
    (void)Plain;
    // A record without a buffer goes whatever its age, uncounted.
    EXPECT_EQ(PlvRangeMap_Expire(S(), 10), 0u);
    EXPECT_EQ(Maps(), std::vector<PlvRangeMap*>{Recent});
    // An age equal to the limit is already too old. The call returns the 16 bytes it freed and
    // takes them off the total.
    EXPECT_EQ(PlvRangeMap_Expire(S(), 5), 16u);
    EXPECT_TRUE(Maps().empty());
    EXPECT_EQ(S()->PrefetchBytes, 0u);
}

}  // namespace
