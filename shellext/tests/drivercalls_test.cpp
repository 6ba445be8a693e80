// The driver calls against a control device of the test's own: the
// requests byte for byte (offsets written down here), the answers read,
// and answers whose records or texts overrun what was answered.
#include "shellext/drivercalls.h"
#include "shellext/drivepaths.h"

#include "netdrv/mrx/inc/plvmrxio.h"

#include "testing/ctldevice.h"
#include "testing/plvtest.h"
#include "testing/recordbytes.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = PlvTestBytes;

// The value's four bytes in memory order, as the device answers them.
std::string U32(ULONG value) { return std::string((const char*)&value, 4); }
std::string Utf16(const std::u16string& text) { return std::string((const char*)text.data(), text.size() * 2); }

// A map entry as the driver answers a get: name at 204, handle at 44.
std::string MapEntry(const std::u16string& handle, const std::u16string& name)
{
    // The buffer has the full 728 bytes of an answer, while the length at 0 tells how much of it
    // is the entry: for "Docs" 208 + 2 * 4 = 216. The bytes behind the name stay zero and
    // terminate it.
    Bytes E(728);
    E.U32(0, 208 + 2 * (ULONG)name.size()).U32(40, 7).Wide(44, handle).Wide(204, name);
    return E.Data;
}

// An edit record of the given length: handle at 680, display text at 840.
std::string EditRecord(const std::u16string& handle, const std::u16string& text, ULONG length = 1000)
{
    // The handle has room from 680 to 840 and, at the default length, the text from 840 to 1000:
    // 80 characters each with the terminator. Tests that fill or cut these fields rely on this.
    Bytes R(length);
    R.U32(0, length).Wide(680, handle).Wide(840, text);
    return R.Data;
}

// Turns the list into pairs of display name and handle, in list order, with an empty text for a
// missing one.
std::vector<std::pair<std::u16string, std::u16string>> Pairs(CppObjList<WStringProp>& list)
{
    std::vector<std::pair<std::u16string, std::u16string>> Out;
    for (int I = 0; I < list.GetCount(); I++) {
        WStringProp* P = NULL;
        if (list.GetAt(I, &P) == S_OK && P != NULL)
            Out.emplace_back(P->Name.GetText() ? P->Name.GetText() : u"", P->Value.GetText() ? P->Value.GetText() : u"");
    }
    return Out;
}

class DriverCallsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Device.Start());
        // The same id the calls put into their requests, needed to build the expected bytes.
        GetSysuserId(&Caller);
    }
    void TearDown() override
    {
        // Torn down in the reverse order of SetUp: the device stops before the root it was started
        // in goes away.
        Device.Stop();
        PlvRootTest::TearDown();
    }
    // The whole fixed array goes in, including what follows the name's terminator, because
    // requests are compared byte for byte.
    std::string CallerBytes() const { return std::string(Caller.Name, sizeof(Caller.Name)); }
    // The request that picks a map by its position: caller at 0, index at 32, flags at 36 and the
    // tests' number 7 at 40.
    std::string Selector(ULONG flags, USHORT index) const
    {
        Bytes S(48);
        S.Text(0, CallerBytes()).U16(32, index).U32(36, flags).U32(40, 7);
        return S.Data;
    }

    PlvTestControlDevice Device;
    SysuserId Caller;
};

TEST_F(DriverCallsTest, AddingAMapSendsTheEntryAndReadsTheOutcome)
{
    struct Case {
        ULONG Answer;
        // The driver's 1 and 2 both become 0, and its 0 becomes 1.
        HRESULT Result;
    } Cases[] = {{1, 0}, {2, 0}, {0, 1}};
    for (const Case& C : Cases) {
        Device.ClearCalls();
        // Answers are queued before the call and used up in order, one for each request.
        Device.Queue(U32(C.Answer));
        EXPECT_EQ(DriverAddFolderMap(u"20-Docs", 7, u"Docs"), C.Result);
        std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
        ASSERT_EQ(Calls.size(), 1u);
        EXPECT_EQ(Calls[0].Code, IOCTL_PLVMRX_ADDFOLDERMAP);
        // Only the entry's own 216 bytes are sent, 208 plus 8 for "Docs", not the 728 of an
        // answer.
        Bytes Entry(216);
        Entry.U32(0, 216).Text(4, CallerBytes()).U32(40, 7).Wide(44, u"20-Docs").Wide(204, u"Docs");
        EXPECT_EQ(Calls[0].In, Entry.Data);
    }
    // A handle longer than 79 characters is cut and still terminated.
    Device.ClearCalls();
    Device.Queue(U32(1));
    EXPECT_EQ(DriverAddVisMap(std::u16string(100, u'h').c_str(), 7, u"x"), 0);
    std::string In = Device.Calls()[0].In;
    EXPECT_EQ(Device.Calls()[0].Code, IOCTL_PLVMRX_ADDVISMAP);
    // The field from 44 to 204 holds 160 bytes: 79 characters take 158 and the terminator the last
    // two.
    EXPECT_EQ(In.substr(44, 160), Utf16(std::u16string(79, u'h')) + std::string(2, '\0'));
}

TEST_F(DriverCallsTest, EnumeratingFileMapsReadsTheCount)
{
    // The count comes first and is followed by one get for each index below it, three requests
    // here.
    Device.Queue(U32(2));
    Device.Queue(MapEntry(u"30-Plan", u"Plan.txt"));
    Device.Queue(MapEntry(u"31-Memo", u"Memo.doc"));
    CppObjList<WStringProp> List;
    ASSERT_EQ(DriverEnumFileMaps(7, List), S_OK);
    std::vector<std::pair<std::u16string, std::u16string>> Expected = {{u"Plan.txt", u"30-Plan"},
                                                                         {u"Memo.doc", u"31-Memo"}};
    EXPECT_EQ(Pairs(List), Expected);
    std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
    ASSERT_EQ(Calls.size(), 3u);
    EXPECT_EQ(Calls[0].Code, IOCTL_PLVMRX_COUNTFILEMAPS);
    EXPECT_EQ(Calls[0].In, Selector(0x10, 0));
    EXPECT_EQ(Calls[1].Code, IOCTL_PLVMRX_GETFILEMAP);
    // Room for the longest name: 204 + 2 * 262 = 728.
    EXPECT_EQ(Calls[1].OutLength, 728u);
    EXPECT_EQ(Calls[2].In, Selector(0x10, 1));

    // None: an empty list.
    Device.ClearCalls();
    Device.Queue(U32(0));
    CppObjList<WStringProp> Empty;
    EXPECT_EQ(DriverEnumFolderMaps(7, Empty), S_OK);
    EXPECT_EQ(Empty.GetCount(), 0);
    // Folder maps use the same request as file maps with 0x80000 added to the flags.
    EXPECT_EQ(Device.Calls()[0].In, Selector(0x80010, 0));
}

TEST_F(DriverCallsTest, AnEntryWithoutItsTerminatorIsRefused)
{
    Device.Queue(U32(1));
    Bytes Unterminated(728);
    // 80 characters fill the handle's field from 44 to 204 and 262 fill the name's from 204 to
    // 728, so neither has a terminator before its end.
    Unterminated.Wide(44, std::u16string(80, u'a')).Wide(204, std::u16string(262, u'n'));
    Device.Queue(Unterminated.Data);
    CppObjList<WStringProp> List;
    EXPECT_EQ(DriverEnumVisMaps(7, List), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(List.GetCount(), 0);
}

TEST_F(DriverCallsTest, VisibilityAnswers)
{
    // The two usable answers both have bit 0 set and differ above it: 0x10001 gives 1 and 0x11
    // gives 0. 0x10 lacks that bit and is unexpected, while a plain 0 is an ordinary failure.
    struct Case {
        ULONG Answer;
        HRESULT Result;
    } Cases[] = {{0x10001, 1}, {0x11, 0}, {0x10, E_UNEXPECTED}, {0, E_FAIL}};
    for (const Case& C : Cases) {
        Device.ClearCalls();
        Device.Queue(U32(C.Answer));
        EXPECT_EQ(DriverQueryVisMap(u"30-Plan", 7), C.Result) << C.Answer;
        Bytes Expected(64);
        // A request by handle carries 0x4 in its flags and the handle at 44, where a request by
        // position has an index at 32.
        Expected.Text(0, CallerBytes()).U32(36, 0x100014).U32(40, 7).Wide(44, u"30-Plan");
        EXPECT_EQ(Device.Calls()[0].In, Expected.Data);
    }
    // A request the driver fails is reported as access denied, whatever answer a query could have
    // given.
    Device.Queue("", STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(DriverQueryVisMap(u"30-Plan", 7), E_ACCESSDENIED);
}

TEST_F(DriverCallsTest, ParametersAndWebCheckouts)
{
    Bytes Param(48);
    // The parameter's value is read from offset 40 of the answer.
    Param.U32(40, 0x1234);
    Device.Queue(Param.Data);
    ULONG Value = 0;
    EXPECT_EQ(DriverGetParam(5, &Value), S_OK);
    EXPECT_EQ(Value, 0x1234u);
    Device.Queue("");
    EXPECT_EQ(DriverClearUserLists(), S_OK);
    Device.Queue(U32(0));
    EXPECT_EQ(DriverUndoWebCheckouts(7), S_OK);
    std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
    ASSERT_EQ(Calls.size(), 3u);
    EXPECT_EQ(Calls[0].Code, IOCTL_PLVMRX_GETPARAM);
    EXPECT_EQ(Calls[0].In, Bytes(36).Text(0, CallerBytes()).U32(32, 5).Data);
    EXPECT_EQ(Calls[1].Code, IOCTL_PLVMRX_SETPARAM);
    // Clearing the lists has no control code of its own; it is sent as parameter 17.
    EXPECT_EQ(Calls[1].In, Bytes(48).Text(0, CallerBytes()).U32(32, 17).U32(36, 1).U32(40, 1).Data);
    EXPECT_EQ(Calls[2].Code, IOCTL_PLVMRX_UNDOWEBCHECKOUT);
    EXPECT_EQ(Calls[2].In, Bytes(48).Text(0, CallerBytes()).U32(36, 0x10).U32(40, 7).Data);
}

TEST_F(DriverCallsTest, PendingEditsInTwoPasses)
{
    // Edits: two records, then a second request starting at 2 that ends the
    // pass; changes: one record and the end.
    Device.Queue(EditRecord(u"40-A", u"A.txt") + EditRecord(u"41-B", u"B.txt", 1100) + U32(0));
    Device.Queue(U32(0));
    Device.Queue(EditRecord(u"42-C", u"C.txt") + U32(0));
    Device.Queue(U32(0));
    CppObjList<WStringProp> List;
    ASSERT_EQ(ListPendingEdits(u"srv", 7, NULL, List), S_OK);
    std::vector<std::pair<std::u16string, std::u16string>> Expected = {
        {u"A.txt", u"40-A"}, {u"B.txt", u"41-B"}, {u"C.txt", u"42-C"}};
    EXPECT_EQ(Pairs(List), Expected);
    std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
    ASSERT_EQ(Calls.size(), 4u);
    Bytes First(1264);
    // A header of 12 bytes comes first, with the total size at 0 and the starting record at 8; the
    // fields behind it are written relative to 12.
    First.U32(0, 1264).Wide(12, u"srv").U32(12 + 1192, 7).Text(12 + 1200, CallerBytes());
    EXPECT_EQ(Calls[0].Code, IOCTL_PLVMRX_LISTEDITS);
    EXPECT_EQ(Calls[0].In, First.Data);
    EXPECT_EQ(Calls[0].OutLength, 31488u);
    // This changes First itself, so the first request has to be compared before it. The 2 is the
    // number of records already received.
    EXPECT_EQ(Calls[1].In, First.U32(8, 2).Data);
    EXPECT_EQ(Calls[2].Code, IOCTL_PLVMRX_LISTCHANGES);
    // The second pass counts from 0 again instead of going on from the first.
    EXPECT_EQ(U32(0), Calls[2].In.substr(8, 4));
}

TEST_F(DriverCallsTest, PendingEditsOfAFolderAskTheCache)
{
    // The queue fixes the order of requests: the cache is asked about both records of this answer
    // before the list is asked to continue.
    Device.Queue(EditRecord(u"40-A", u"A.txt") + EditRecord(u"41-B", u"B.txt") + U32(0));
    // The cache entries: A's first entry of type 1 names the folder, B's
    // another folder (after an entry of another type).
    Bytes InFolder(64);
    // The type 1 is found although 0xC000 is set with it. The 2 at offset 6 moves the text from 16
    // to 16 + 2 * 2 = 20; the other entry has 0 there and its text at 16.
    InFolder.U16(0, 40).U16(2, 0xC001).U16(6, 2).Wide(20, u"20-F");
    Device.Queue(InFolder.Data);
    Bytes Elsewhere(96);
    // The leading entry of type 3 is 24 bytes long and must be stepped over by that length to
    // reach the one that counts.
    Elsewhere.U16(0, 24).U16(2, 3).U16(24, 40).U16(26, 1).U16(30, 0).Wide(24 + 16, u"21-G");
    Device.Queue(Elsewhere.Data);
    Device.Queue(U32(0));
    Device.Queue(U32(0));
    CppObjList<WStringProp> List;
    ASSERT_EQ(ListPendingEdits(u"srv", 7, u"20-F", List), S_OK);
    std::vector<std::pair<std::u16string, std::u16string>> Expected = {{u"A.txt", u"40-A"}};
    EXPECT_EQ(Pairs(List), Expected);
    std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
    ASSERT_GE(Calls.size(), 2u);
    EXPECT_EQ(Calls[1].Code, IOCTL_PLVMRX_CACHECONTROL);
    EXPECT_EQ(Calls[1].In, Bytes(200).U32(0, 0x2000).Text(4, CallerBytes()).U32(36, 7).Wide(40, u"40-A").Data);
    EXPECT_EQ(Calls[1].OutLength, 4096u);
}

TEST_F(DriverCallsTest, OverrunningEditRecordsAreRefused)
{
    // In order: a record of 1000 bytes cut at 900; one of 700 that ends before its handle's field
    // does; a text of 80 characters that fills 840 to 1000 without a terminator; and a sound
    // record with no zero length behind it.
    struct Case {
        const char* What;
        std::string Answer;
    } Cases[] = {
        {"a length beyond the answer", EditRecord(u"40-A", u"A.txt").substr(0, 900)},
        {"a handle past its record", Bytes(700).U32(0, 700).Wide(680, u"40-A").Data + U32(0)},
        {"an unterminated text", EditRecord(u"40-A", std::u16string(80, u'x'), 1000) + U32(0)},
        {"no end mark", EditRecord(u"40-A", u"A.txt")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Device.ClearCalls();
        Device.Queue(C.Answer);
        CppObjList<WStringProp> List;
        EXPECT_EQ(ListPendingEdits(u"srv", 7, NULL, List), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        // Nothing is delivered from a refused answer, not even the well-formed record of the last
        // case.
        EXPECT_EQ(List.GetCount(), 0);
    }
}

TEST_F(DriverCallsTest, RemovingAMapSendsBackTheEntryTheDriverGave)
{
    // Removing takes two requests: the entry is fetched by its handle and then sent back to be
    // removed.
    Device.Queue(MapEntry(u"20-Docs", u"Docs"));
    Device.Queue(U32(1));
    std::u16string Name;
    EXPECT_EQ(DriverRemoveFolderMap(u"20-Docs", 7, &Name), 0);
    EXPECT_EQ(Name, u"Docs");
    std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Code, IOCTL_PLVMRX_GETFOLDERMAP);
    EXPECT_EQ(Calls[0].In, Bytes(64).Text(0, CallerBytes()).U32(36, 0x80014).U32(40, 7).Wide(44, u"20-Docs").Data);
    EXPECT_EQ(Calls[1].Code, IOCTL_PLVMRX_REMOVEFOLDERMAP);
    // Cut to the length the entry states, 216, so the unused rest of the 728 bytes is not sent.
    EXPECT_EQ(Calls[1].In, MapEntry(u"20-Docs", u"Docs").substr(0, 216));

    // Not found; and an entry claiming more bytes than answered.
    Device.Queue(MapEntry(u"30-Plan", u"Plan.txt"));
    Device.Queue(U32(0));
    EXPECT_EQ(DriverRemoveVisMap(u"30-Plan", 7, NULL), 1);
    // The entry claims 900 bytes of an answer of 728. It is refused after the get, since sending
    // it back by that length would read past the buffer.
    Device.Queue(Bytes(728).U32(0, 900).Data);
    EXPECT_EQ(DriverRemoveFileMap(u"30-Plan", 7, NULL), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));

    Device.Queue(MapEntry(u"30-Plan", u"Plan.txt"));
    EXPECT_EQ(DriverGetFileMap(u"30-Plan", 7), S_OK);
    // The handle in the answer must match the one asked for exactly; a difference in case alone is
    // unexpected.
    Device.Queue(MapEntry(u"30-PLAN", u"Plan.txt"));
    EXPECT_EQ(DriverGetFileMap(u"30-Plan", 7), E_UNEXPECTED);
}

TEST_F(DriverCallsTest, OfflineStateRequestAndAnswer)
{
    Bytes Answer(216);
    // The state stands at 4 and the text at 56, with room for 80 characters up to the end at 216.
    Answer.U32(4, 0x10002).Wide(56, u"20-Docs");
    Device.Queue(Answer.Data);
    // The text is input and output: "given" travels in the request at 472 and is then replaced by
    // the answer's text.
    std::u16string Text = u"given";
    ULONG State = 0;
    ASSERT_EQ(QueryOfflineState(u"srv", u"30-Plan", u"20-F", u"Plan.txt", Text, &State), S_OK);
    EXPECT_EQ(State, 0x10002u);
    EXPECT_EQ(Text, u"20-Docs");
    Bytes Request(652);
    // The texts before the last have fixed places; the file name at 632 closes the request, whose
    // total size of 652 stands at 0.
    Request.U32(0, 652).Text(8, CallerBytes()).Wide(40, u"srv").Wide(152, u"30-Plan").Wide(312, u"20-F")
        .Wide(472, u"given").Wide(632, u"Plan.txt");
    EXPECT_EQ(Device.Calls()[0].In, Request.Data);

    // A text running past the answer is refused and leaves the outputs.
    Device.Queue(Bytes(216).U32(4, 1).Wide(56, std::u16string(80, u'x')).Data);
    Text = u"kept";
    State = 9;
    EXPECT_EQ(QueryOfflineState(u"srv", u"30-Plan", u"20-F", u"Plan.txt", Text, &State),
              HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(Text, u"kept");
    EXPECT_EQ(State, 9u);
}

}
