// Server maps and drive connections through the control device, as two
// users and the system account. The library builds the net roots of the
// connections through the mini-redirector's server-call and net-root
// callbacks, which another layer provides; here doubles that accept every
// server and share stand in for them.
#include "eventlog.h"
#include "ioctl.h"
#include "logonrecord.h"
#include "mrxentry.h"
#include "servermap.h"
#include "settings.h"

#include "loadeddriver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Completes within the call: it sets the status, runs the completion callback itself and then
// returns STATUS_PENDING, which is how RDBSS expects a server call to be answered. The status has
// to be stored before the callback runs, since the callback is what hands the result on.
NTSTATUS AcceptSrvCall(PMRX_SRV_CALL, PMRX_SRVCALL_CALLBACK_CONTEXT Callback)
{
    Callback->Status = STATUS_SUCCESS;
    Callback->SrvCalldownStructure->CallBack(Callback);
    return STATUS_PENDING;
}

// \PLV@server\share\rest: the net root is the first two components.
VOID ExtractNetRoot(PUNICODE_STRING Path, PMRX_SRV_CALL, PUNICODE_STRING NetRoot, PUNICODE_STRING Rest)
{
    // Length counts bytes, so it is halved for the scan and doubled again for the results. The
    // scan starts at 1 to pass over the leading backslash. For "\PLV@srv\home" (13 characters) it
    // meets one further backslash, at 8, so End stays 13, the whole path is the net root and Rest
    // is empty; "\PLV@srv\home\a" would end the net root at 13 and leave "\a".
    USHORT Chars = Path->Length / 2, Seen = 0, End = Chars;
    for (USHORT I = 1; I < Chars; I++)
        if (Path->Buffer[I] == u'\\' && ++Seen == 2) {
            End = I;
            break;
        }
    *NetRoot = {(USHORT)(End * 2), (USHORT)(End * 2), Path->Buffer};
    *Rest = {(USHORT)(Path->Length - End * 2), (USHORT)(Path->Length - End * 2), Path->Buffer + End};
}

// One callback reports on the virtual net root and on the net root beneath it, so both statuses
// are set to success before it runs. As in AcceptSrvCall, the work is finished by the time
// STATUS_PENDING is returned.
NTSTATUS AcceptVNetRoot(PMRX_CREATENETROOT_CONTEXT Context)
{
    Context->VirtualNetRootStatus = Context->NetRootStatus = STATUS_SUCCESS;
    Context->Callback(Context);
    return STATUS_PENDING;
}

// A connect that leaves a logon record as the driver's own connect does.
NTSTATUS LogonStatusToRecord;
// The connect callback has a fixed signature, so the test passes the status and text for the
// record through these two globals and sets them before each ADDCONN.
const char* LogonText;
// The record is attached before AcceptVNetRoot completes the connect, so that it is already on the
// virtual net root when the library goes on with the request.
NTSTATUS AcceptWithLogonRecord(PMRX_CREATENETROOT_CONTEXT Context)
{
    PlvMapSession Session{};
    // An arbitrary marker: the test looks for the same value at offset 4 of the ADDCONN answer.
    Session.NetworkStatusFlags = 0x1010;
    AString_Assign(&Session.ErrorText, LogonText, -1);
    LogonRecord_Attach(Context->pVNetRoot, LogonStatusToRecord, &Session);
    AString_Free(&Session.ErrorText);
    return AcceptVNetRoot(Context);
}

// Fixture with one open control file that serves all identities. Who a request comes from is
// decided by the identity set last through As, not by the file, so a test must switch identity
// before the calls it means for another user.
class ConnectionTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the dispatch table patched below is reached through
        // the driver's device object. The doubles are in place before a test can make its first
        // connection.
        PlvLoadedDriverTest::SetUp();
        PMINIRDR_DISPATCH D = PlvRxDeviceObject->Dispatch;
        D->MRxCreateSrvCall = AcceptSrvCall;
        D->MRxExtractNetRootName = ExtractNetRoot;
        D->MRxCreateVNetRoot = AcceptVNetRoot;
        File = Open();
        // Each logon is made under the identity it belongs to. The numbers must agree with those
        // in As, or a later switch would select a user who has not logged on here. Alice comes
        // last and is therefore the caller when a test body starts.
        NtTest_SetCallerIdentity(1001, "bob", 9);
        ASSERT_EQ(Logon(File, u"bob"), STATUS_SUCCESS);
        NtTest_SetCallerIdentity(1000, "alice", 7);
        ASSERT_EQ(Logon(File, u"alice"), STATUS_SUCCESS);
    }
    // Switches the caller of later requests. Any name other than "alice" and "bob" selects the
    // system account.
    void As(const char* Who)
    {
        if (strcmp(Who, "alice") == 0)
            NtTest_SetCallerIdentity(1000, "alice", 7);
        else if (strcmp(Who, "bob") == 0)
            NtTest_SetCallerIdentity(1001, "bob", 9);
        else
            NtTest_SetCallerSystem();
    }
    // Sends one control request on the shared file and returns its status. Lengths are in bytes;
    // Out and Information stay null where a test cares for the status alone.
    NTSTATUS Call(ULONG Code, const void* In, ULONG InLength, ULONG OutLength = 0, std::vector<UCHAR>* Out = nullptr,
                  ULONG_PTR* Information = nullptr)
    {
        return Control(File, Code, In, InLength, OutLength, Out, Information);
    }
    // Builds a record from zeroes, so the texts copied without their terminators still end in one.
    // The address has 17 characters, hence 34 bytes. An empty Owner gives a map that belongs to no
    // user.
    static PlvServerMap Map(const char* Owner, const char16_t* Server, ULONG Handle)
    {
        PlvServerMap M{};
        memcpy(M.ServerName, Server, std::char_traits<char16_t>::length(Server) * 2);
        memcpy(M.ServerAddress, u"http://127.0.0.1/", 34);
        strncpy(M.SysuserId.Name, Owner, sizeof M.SysuserId.Name);
        M.Handle = Handle;
        return M;
    }
    NTSTATUS AddMap(const char* Owner, const char16_t* Server, ULONG Handle)
    {
        PlvServerMap M = Map(Owner, Server, Handle);
        return Call(IOCTL_PLVMRX_ADDMAP, &M, sizeof M, 4);
    }
    // The owner's name is sent without its terminator and the answer is a 16-bit count. The caller
    // must be that owner or the system account: another user gets STATUS_ACCESS_DENIED, which
    // would fail the expectation here.
    USHORT CountMaps(const char* Owner)
    {
        std::vector<UCHAR> Out;
        EXPECT_EQ(Call(IOCTL_PLVMRX_COUNTMAPS, Owner, (ULONG)strlen(Owner), 2, &Out), STATUS_SUCCESS);
        USHORT Count;
        memcpy(&Count, Out.data(), 2);
        return Count;
    }
    // Size must state the size of the record, since the driver checks it; tests overwrite it with
    // 575 to provoke a refusal. Flags stay zero, so the request speaks for the caller himself and
    // carries no credentials.
    static PlvConnectRequest Connect(const char16_t* Path)
    {
        PlvConnectRequest R{};
        R.Size = sizeof R;
        memcpy(R.Path, Path, std::char_traits<char16_t>::length(Path) * 2);
        return R;
    }
    // Letter is two UTF-16 characters such as "Q:", hence the input length of 4. The name is taken
    // from the byte count the driver reports, and the halving drops an odd last byte: 7 bytes give
    // 3 characters.
    NTSTATUS GetConn(const char16_t* Letter, ULONG OutLength, std::u16string* Name)
    {
        std::vector<UCHAR> Out;
        ULONG_PTR Information = 0;
        NTSTATUS Status = Call(IOCTL_PLVMRX_GETCONN, Letter, 4, OutLength, &Out, &Information);
        Name->assign((const char16_t*)Out.data(), Information / 2);
        return Status;
    }
    // The names of the connection list.
    std::vector<std::u16string> List()
    {
        // An input of 1 asks for the connection list; without any input the same code returns the
        // 26-byte drive table instead.
        ULONG One = 1;
        std::vector<UCHAR> Out;
        ULONG_PTR Information = 0;
        EXPECT_EQ(Call(IOCTL_PLVMRX_GETLIST, &One, 4, 9124, &Out, &Information), STATUS_SUCCESS);
        std::vector<std::u16string> Names;
        ULONG Total;
        USHORT Count;
        // The head holds the total size at offset 0 and the number of entries at offset 6. The
        // total must equal the bytes reported for the request, so the list neither claims more nor
        // less than was returned.
        memcpy(&Total, Out.data(), 4);
        memcpy(&Count, Out.data() + 6, 2);
        EXPECT_EQ(Total, Information);
        // Entries vary in length, so At moves on by each entry's own Size and not by a fixed step.
        for (ULONG At = PLV_CONN_LIST_HEAD, I = 0; I < Count; I++) {
            PlvConnListEntry E;
            memcpy(&E, Out.data() + At, sizeof E);
            // Size covers the fixed part, the name and 4 bytes after the name; taking both off
            // leaves the name's bytes, which are halved into characters.
            Names.emplace_back((const char16_t*)(Out.data() + At + sizeof E), (E.Size - sizeof E - 4) / 2);
            // The two fields differ in unit: the offset counts characters within the name, the
            // length counts bytes.
            std::u16string Server = Names.back().substr(E.ServerOffset, E.ServerLength / 2);
            EXPECT_EQ(Server, u"srv");
            At += E.Size;
        }
        return Names;
    }

    PFILE_OBJECT File = nullptr;
};

TEST_F(ConnectionTest, AConnectionIsSeenByItsOwnUserOnlyUntilItIsDeleted)
{
    As("alice");
    ASSERT_EQ(AddMap("ALICE", u"srv", 5), STATUS_SUCCESS);
    PlvConnectRequest R = Connect(u"\\Device\\PLVMRX\\;Q:\\PLV@srv\\home");
    ASSERT_EQ(Call(IOCTL_PLVMRX_ADDCONN, &R, sizeof R), STATUS_SUCCESS);

    std::u16string Name;
    // The letter is matched without regard to case: the connection was made for Q: and is found as
    // q:. The name comes back without the device prefix and the drive part.
    EXPECT_EQ(GetConn(u"q:", 256, &Name), STATUS_SUCCESS);
    EXPECT_EQ(Name, u"\\PLV@srv\\home");
    // A buffer shorter than the name gets what fits and no byte more.
    EXPECT_EQ(GetConn(u"Q:", 7, &Name), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Name, u"\\PL");
    std::vector<std::u16string> Names = List();
    ASSERT_EQ(Names.size(), 1u);
    // In the list the name keeps its drive part. The 16 characters between it and the path,
    // positions 4 to 19, are left unchecked.
    EXPECT_EQ(Names[0].substr(0, 4), u"\\;Q:");
    EXPECT_EQ(Names[0].substr(20), u"\\PLV@srv\\home");
    std::vector<UCHAR> Table;
    // One byte for each letter from A to Z; Q is at index 16, and 1 marks it as taken.
    ASSERT_EQ(Call(IOCTL_PLVMRX_GETLIST, nullptr, 0, 26, &Table), STATUS_SUCCESS);
    EXPECT_EQ(Table['Q' - 'A'], 1);

    // Another user sees none of it, nor may he delete it.
    As("bob");
    EXPECT_EQ(GetConn(u"Q:", 256, &Name), STATUS_NO_SUCH_LOGON_SESSION);
    EXPECT_TRUE(List().empty());
    // Without a user key the delete looks among bob's own connections and finds none, which is
    // reported as already disconnected and not as a refusal.
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, &R, sizeof R), STATUS_ALREADY_DISCONNECTED);
    // With this flag the request names whose connection is meant. Bob is then refused outright
    // because the key is not his. The five bytes need no terminator, as Connect zeroed the field.
    R.Flags = PLV_CONNECT_SYSUSER;
    memcpy(R.SysuserId.Name, "ALICE", 5);
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, &R, sizeof R), STATUS_ACCESS_DENIED);
    As("system");
    // The system account's list takes in the connections of other users, which also proves that
    // bob's two attempts left this one standing.
    EXPECT_EQ(List().size(), 1u);

    As("alice");
    // With the flag cleared the key left in the record no longer counts, and the request speaks
    // for alice as the caller again.
    R.Flags = 0;
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, &R, sizeof R), STATUS_SUCCESS);
    EXPECT_EQ(GetConn(u"Q:", 256, &Name), STATUS_NO_SUCH_LOGON_SESSION);
    EXPECT_EQ(GetConn(u"B:", 256, &Name), STATUS_BAD_NETWORK_NAME);
    EXPECT_TRUE(List().empty());
    ASSERT_EQ(Call(IOCTL_PLVMRX_GETLIST, nullptr, 0, 26, &Table), STATUS_SUCCESS);
    EXPECT_EQ(Table['Q' - 'A'], 0);
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, &R, sizeof R), STATUS_ALREADY_DISCONNECTED);
}

// A connection without a drive: keyed by the caller's logon as a drive's
// is, it takes no letter and is no drive's connection; its own user
// deletes it by its path.
TEST_F(ConnectionTest, AConnectionWithoutADriveIsTheCallersAndTakesNoLetter)
{
    As("alice");
    ASSERT_EQ(AddMap("ALICE", u"srv", 5), STATUS_SUCCESS);
    // The semicolon is followed directly by the backslash, so the path names no drive.
    PlvConnectRequest R = Connect(u"\\Device\\PLVMRX\\;\\PLV@srv\\home");
    ASSERT_EQ(Call(IOCTL_PLVMRX_ADDCONN, &R, sizeof R), STATUS_SUCCESS);
    std::vector<UCHAR> Table;
    ASSERT_EQ(Call(IOCTL_PLVMRX_GETLIST, nullptr, 0, 26, &Table), STATUS_SUCCESS);
    // Counts over the whole table and not just one letter, so a connection that had taken some
    // other letter would be noticed too.
    EXPECT_EQ(std::count(Table.begin(), Table.end(), 1), 0);
    EXPECT_TRUE(List().empty());

    As("bob");
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, &R, sizeof R), STATUS_ALREADY_DISCONNECTED);
    As("alice");
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, &R, sizeof R), STATUS_SUCCESS);
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, &R, sizeof R), STATUS_ALREADY_DISCONNECTED);
}

// The last error-log packet: its head, dump and text.
struct Event {
    IO_ERROR_LOG_PACKET Head{};
    std::string Dump;
    std::u16string Text;
};
// Returns an empty Event when nothing has been logged, so a caller must compare the log count
// before and after a request to know that the packet is a new one.
Event LastEvent()
{
    Event E;
    ULONG Count = NtTest_ErrorLogCount();
    if (Count == 0)
        return E;
    std::vector<UCHAR> Raw(256);
    // The buffer is cut to the bytes actually copied, so that the end of the vector marks the end
    // of the packet for the text loop.
    Raw.resize(NtTest_ErrorLogEntry(Count - 1, Raw.data(), (ULONG)Raw.size()));
    memcpy(&E.Head, Raw.data(), sizeof E.Head);
    // The dump is binary and may hold zero bytes, so it is taken by its stated size and not up to
    // a terminator.
    E.Dump.assign((const char*)Raw.data() + offsetof(IO_ERROR_LOG_PACKET, DumpData), E.Head.DumpDataSize);
    // Reads the text only if the packet says it has one. The test of At + 1 keeps a two-byte read
    // within the packet when no terminator follows, and memcpy spares the offset from having to be
    // aligned.
    for (ULONG At = E.Head.StringOffset; E.Head.NumberOfStrings != 0 && At + 1 < Raw.size(); At += 2) {
        char16_t C;
        memcpy(&C, Raw.data() + At, 2);
        if (C == 0)
            break;
        E.Text += C;
    }
    return E;
}

TEST_F(ConnectionTest, EveryAddConnAndDelConnWritesItsEvent)
{
    // Set before the first step, as the steps count the packets their requests write.
    PlvEventLogOptions = 0x10000;
    As("alice");
    ASSERT_EQ(AddMap("ALICE", u"srv", 5), STATUS_SUCCESS);
    const char16_t* Path = u"\\Device\\PLVMRX\\;Q:\\PLV@srv\\home";
    PlvConnectRequest R = Connect(Path);
    struct {
        ULONG Code;
        USHORT Size;
        NTSTATUS Status;
    } Steps[] = {
        {IOCTL_PLVMRX_ADDCONN, 575, STATUS_INVALID_PARAMETER},
        {IOCTL_PLVMRX_ADDCONN, sizeof R, STATUS_SUCCESS},
        {IOCTL_PLVMRX_DELCONN, sizeof R, STATUS_SUCCESS},
        {IOCTL_PLVMRX_DELCONN, sizeof R, STATUS_ALREADY_DISCONNECTED},
    };
    // The order matters, since each step starts from what the one before left: a refused add, an
    // add that works, its delete, and a second delete that finds nothing.
    for (auto& Step : Steps) {
        SCOPED_TRACE(std::to_string(Step.Code) + " " + std::to_string(Step.Status));
        R.Size = Step.Size;
        // Counted anew for each step, so packets from the set-up or from earlier steps do not
        // disturb the comparison.
        ULONG Before = NtTest_ErrorLogCount();
        ASSERT_EQ(Call(Step.Code, &R, sizeof R), Step.Status);
        // A delete that finds nothing to finalise has nothing to report.
        bool Written = Step.Status != STATUS_ALREADY_DISCONNECTED;
        ASSERT_EQ(NtTest_ErrorLogCount(), Before + (Written ? 1 : 0));
        if (!Written)
            continue;
        Event E = LastEvent();
        EXPECT_EQ(E.Head.ErrorCode, PLVMSG_IO_CONTROL);
        EXPECT_EQ(E.Head.FinalStatus, Step.Status);
        EXPECT_EQ(E.Head.IoControlCode, Step.Code);
        // A wrong Size is refused before the path is looked at. The packet then has no path
        // length, no key and no text, and '0' stands in place of the letter.
        bool Parsed = Step.Size == sizeof R;
        // These head fields are reused for the request's own data: this one carries the path's
        // length in bytes, here 31 characters and so 62, and SequenceNumber carries the drive
        // letter.
        EXPECT_EQ(E.Head.MajorFunctionCode, Parsed ? (UCHAR)(std::char_traits<char16_t>::length(Path) * 2) : 0);
        EXPECT_EQ(E.Head.SequenceNumber, Parsed ? (ULONG)u'Q' : (ULONG)u'0');
        // Six bytes are compared so that the zero after the name is checked as well; the explicit
        // length makes the string include it.
        EXPECT_EQ(E.Dump.substr(0, 6), Parsed ? std::string("ALICE", 6) : std::string(6, '\0'));
        EXPECT_EQ(E.Text, Parsed ? std::u16string(Path) : u"");
    }
}

// What finalises a net root whose drive-table mark is gone: a request with
// the user's key for a free letter finalises it under a temporary map of
// its server when the user has none (and removes that map again); with a
// map of the server the normal delete runs and the map stays.
ULONG MapsAtFinalize;
// How many of the maps seen at that moment were temporary ones made from the request's
// credentials.
ULONG TemporaryAtFinalize;
// The callback that RecordFinalize stands in front of. It may be null, and the recorder then
// answers success by itself.
NTSTATUS (*RealFinalizeVNetRoot)(PMRX_V_NET_ROOT, PBOOLEAN);
// Runs in the middle of a DELCONN and counts alice's maps at that moment. This is the only point
// where a temporary map can be seen, because it is removed again before the request returns.
NTSTATUS RecordFinalize(PMRX_V_NET_ROOT V, PBOOLEAN Force)
{
    std::vector<UCHAR> Out(16 * sizeof(PlvServerMap));
    ULONG Bytes = 0;
    ServerMap_Enumerate(PlvDevice, 0, FALSE, "ALICE", Out.data(), (ULONG)Out.size(), &Bytes, TRUE);
    MapsAtFinalize = Bytes / sizeof(PlvServerMap);
    TemporaryAtFinalize = 0;
    for (ULONG I = 0; I < MapsAtFinalize; I++) {
        PlvServerMap M;
        memcpy(&M, Out.data() + I * sizeof M, sizeof M);
        // A temporary map is known by its access flag, by an address starting with '*', and by the
        // request's "HOME\alice" having been split into domain and user.
        if (M.AccessFlags == SERVERMAP_ACCESS_TEMPORARY && M.ServerAddress[0] == u'*' &&
            std::u16string(M.UserName) == u"alice" && std::u16string(M.Domain) == u"HOME")
            TemporaryAtFinalize++;
    }
    // Passes the call on, so the connection is really finalised and the checks after the request
    // see the true outcome.
    return RealFinalizeVNetRoot != nullptr ? RealFinalizeVNetRoot(V, Force) : STATUS_SUCCESS;
}

TEST_F(ConnectionTest, DelConnFinalisesAConnectionTheDriveTableLostUnderATemporaryMap)
{
    PMINIRDR_DISPATCH D = PlvRxDeviceObject->Dispatch;
    RealFinalizeVNetRoot = D->MRxFinalizeVNetRoot;
    D->MRxFinalizeVNetRoot = RecordFinalize;
    struct {
        bool KeepMap;
        bool LetterInUse;
        // With no map and the mark gone, one map is seen at finalisation, it is temporary, and
        // none is left afterwards. With her own map kept, that one map is seen, none is temporary,
        // and it remains, whether or not the letter is still marked.
        ULONG MapsAtFinalize, Temporary, MapsAfter;
    } Cases[] = {
        {false, false, 1, 1, 0},
        {true, false, 1, 0, 1},
        {true, true, 1, 0, 1},
    };
    for (auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.KeepMap) + std::to_string(C.LetterInUse));
        As("alice");
        ASSERT_EQ(AddMap("ALICE", u"srv", 5), STATUS_SUCCESS);
        PlvConnectRequest R = Connect(u"\\Device\\PLVMRX\\;Q:\\PLV@srv\\home");
        ASSERT_EQ(Call(IOCTL_PLVMRX_ADDCONN, &R, sizeof R), STATUS_SUCCESS);
        if (!C.LetterInUse) {
            // Takes the mark away behind the driver's back while the net root stays, under the
            // lock that guards the drive table.
            ExAcquireFastMutex(&PlvDevice->PlvGlobalLock);
            PlvDevice->DriveTable['Q' - 'A'] = 0;
            ExReleaseFastMutex(&PlvDevice->PlvGlobalLock);
        }
        // Dropped only after the connection has been made, so that the delete alone has to do
        // without a map.
        if (!C.KeepMap)
            ServerMap_FreeAll(PlvDevice);
        // The request names the user and carries his domain and name.
        std::vector<UCHAR> In(sizeof R + 32, 0);
        R.Flags = PLV_CONNECT_SYSUSER | PLV_CONNECT_CREDENTIALS;
        memcpy(R.SysuserId.Name, "ALICE", 5);
        // Length and offset within the text area: "HOME\alice" has 10 characters, so 20 bytes, and
        // starts at offset 0.
        R.User = {20, 0};
        memcpy(In.data(), &R, sizeof R);
        memcpy(In.data() + PLV_CONNECT_TEXT_AREA, u"HOME\\alice", 20);
        // A value no case expects, so a delete that never reaches the finalise callback fails the
        // two checks below.
        MapsAtFinalize = TemporaryAtFinalize = 99;
        EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, In.data(), (ULONG)In.size()), STATUS_SUCCESS);
        EXPECT_EQ(MapsAtFinalize, C.MapsAtFinalize);
        EXPECT_EQ(TemporaryAtFinalize, C.Temporary);
        EXPECT_EQ(CountMaps("ALICE"), C.MapsAfter);
        EXPECT_TRUE(List().empty());
        // The same request, with key and credentials, now finds nothing: the first one removed the
        // net root itself and not just its mark.
        EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, In.data(), (ULONG)In.size()), STATUS_ALREADY_DISCONNECTED);
        std::vector<UCHAR> Table;
        ASSERT_EQ(Call(IOCTL_PLVMRX_GETLIST, nullptr, 0, 26, &Table), STATUS_SUCCESS);
        EXPECT_EQ(Table['Q' - 'A'], 0);
        // Each case starts with no maps, as the counts at its end depend on it.
        ServerMap_FreeAll(PlvDevice);
    }
    // Puts the saved callback back, so that the recorder does not stay in the dispatch table.
    D->MRxFinalizeVNetRoot = RealFinalizeVNetRoot;
}

TEST_F(ConnectionTest, ConnectionRequestsThatAreRefused)
{
    As("alice");
    // Each entry breaks one rule: a Size one too small with a good path, a path without a share, a
    // server without the PLV@ prefix, and a drive part without its semicolon. The last has a
    // status of its own.
    struct Case {
        const char16_t* Path;
        USHORT Size;
        NTSTATUS Status;
    } Cases[] = {
        {u"\\Device\\PLVMRX\\;Q:\\PLV@srv\\home", 575, STATUS_INVALID_PARAMETER},
        {u"\\Device\\PLVMRX\\;Q:\\PLV@srv", 576, STATUS_INVALID_PARAMETER},
        {u"\\Device\\PLVMRX\\;Q:\\server\\home", 576, STATUS_INVALID_PARAMETER},
        {u"\\Device\\PLVMRX\\Q:\\PLV@srv\\home", 576, STATUS_OBJECT_NAME_INVALID},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path, C.Path + std::char_traits<char16_t>::length(C.Path)));
        PlvConnectRequest R = Connect(C.Path);
        R.Size = C.Size;
        EXPECT_EQ(Call(IOCTL_PLVMRX_ADDCONN, &R, sizeof R), C.Status);
    }
    // Credentials whose texts lie outside the input.
    PlvConnectRequest R = Connect(u"\\Device\\PLVMRX\\;Q:\\PLV@srv\\home");
    R.Flags = PLV_CONNECT_CREDENTIALS;
    R.User = {8, 3};
    EXPECT_EQ(Call(IOCTL_PLVMRX_ADDCONN, &R, sizeof R), STATUS_INVALID_PARAMETER);
    // No refused request may leave a connection behind, not even a half-made one.
    EXPECT_TRUE(List().empty());
    // The list code takes 1 or no input at all; another number is refused.
    ULONG Two = 2;
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETLIST, &Two, 4, 64), STATUS_INVALID_PARAMETER);
}

TEST_F(ConnectionTest, DelMapByNameRemovesOnlyTheCallersOwnMaps)
{
    As("alice");
    ASSERT_EQ(AddMap("ALICE", u"srv", 5), STATUS_SUCCESS);
    As("bob");
    ASSERT_EQ(AddMap("BOB", u"srv", 5), STATUS_SUCCESS);
    // The name is a UNC path: the driver takes the server from it and removes the caller's maps of
    // that server. It is sent without a terminator, its length in bytes.
    std::u16string Unc = u"\\\\PLV@srv\\home";
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    ASSERT_EQ(Call(IOCTL_PLVMRX_DELMAP, Unc.data(), (ULONG)Unc.size() * 2, 2, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 2u);
    // Bob has no map of the server left. Alice's map has the same server and handle, yet it is not
    // taken in its place, and the request fails.
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELMAP, Unc.data(), (ULONG)Unc.size() * 2, 2), STATUS_INVALID_PARAMETER);
    As("alice");
    EXPECT_EQ(CountMaps("ALICE"), 1);
    As("system");
    // The same bytes from the system account do reach alice's map, so the outcome depends on the
    // caller and not on the request.
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELMAP, Unc.data(), (ULONG)Unc.size() * 2, 2), STATUS_SUCCESS);
    EXPECT_EQ(CountMaps("ALICE"), 0);
}

TEST_F(ConnectionTest, MapsOfAnotherUserAreRefused)
{
    As("alice");
    ASSERT_EQ(AddMap("ALICE", u"srv", 5), STATUS_SUCCESS);
    As("bob");
    // A list request that names a user: a 16-bit start and the 32-byte key with no gap between
    // them, which the assertion below holds to 34 bytes.
    struct {
        USHORT Start;
        SysuserId Key;
    } __attribute__((packed)) Named{0, {"ALICE"}};
    static_assert(sizeof Named == 34);
    std::vector<UCHAR> Out;
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETMAPLIST, &Named, sizeof Named, 2496, &Out), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Call(IOCTL_PLVMRX_COUNTMAPS, "ALICE", 5, 2), STATUS_ACCESS_DENIED);
    PlvServerMap M = Map("ALICE", u"srv", 5);
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELMAP, &M, sizeof M, 2), STATUS_ACCESS_DENIED);
    struct {
        PlvMapSelector Head;
        char16_t Rest[4];
    } Select{};
    memcpy(Select.Head.SysuserId.Name, "ALICE", 5);
    Select.Head.LookupFlags = MAPSELECT_HANDLE;
    Select.Head.Handle = 5;
    EXPECT_EQ(Call(IOCTL_PLVMRX_LOADMAP, &Select, sizeof Select, 1248), STATUS_ACCESS_DENIED);
    // His own list holds only his maps; a buffer below one map holds none.
    USHORT Start = 0;
    // Starts at 1 so that the zero expected below is known to come from the request.
    ULONG_PTR Information = 1;
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETMAPLIST, &Start, 2, 2496, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 0u);
    // One byte short of a single 1248-byte map. That is an error, unlike the empty but successful
    // answer above, where the buffer would have held two.
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETMAPLIST, &Start, 2, 1247), STATUS_BUFFER_TOO_SMALL);
    As("alice");
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETMAPLIST, &Start, 2, 2496, &Out, &Information), STATUS_SUCCESS);
    ASSERT_EQ(Information, 1248u);
    // M equals the record alice added, since Map builds both from the same arguments, and she gets
    // it back byte for byte. It has no password, which is the field that would be stored in
    // another form.
    EXPECT_EQ(memcmp(Out.data(), &M, 1248), 0);
}

// A map without owner serves every user: an ordinary user's records that
// name its server neither change, take over nor remove it, and his copies
// of it carry no password; the system account's carry it.
TEST_F(ConnectionTest, MachineMapsChangeOnlyForTheSystemAccountAndKeepTheirPassword)
{
    As("system");
    PlvServerMap Shared = Map("", u"shared", 7);
    memcpy(Shared.Password, u"\x1234pw", 6);
    memcpy(Shared.WwwAuthPassword, u"www", 6);
    ASSERT_EQ(Call(IOCTL_PLVMRX_ADDMAP, &Shared, sizeof Shared, 4), STATUS_SUCCESS);

    As("bob");
    // Same server and handle as the shared map, but bob's key and a proxy. Were it merged into the
    // shared map, every user's traffic to that server would go through his proxy.
    PlvServerMap Repointed = Map("BOB", u"shared", 7);
    memcpy(Repointed.ProxyAddress, u"127.0.0.1:9", 22);
    Repointed.AccessFlags = SERVERMAP_ACCESS_HTTP_PROXY;
    // The record comes first and everything after it stays zero, so no single text is selected and
    // the request is about the record as a whole.
    std::vector<UCHAR> Save(PLV_SAVEMAP_TEXT_AREA + 16);
    memcpy(Save.data(), &Repointed, sizeof Repointed);
    struct Attack {
        const char* Name;
        ULONG Code;
        const void* In;
        ULONG InLength;
        ULONG OutLength;
    } Attacks[] = {
        {"ADDMAP merge", IOCTL_PLVMRX_ADDMAP, &Repointed, sizeof Repointed, 4},
        {"SAVEMAP whole record", IOCTL_PLVMRX_SAVEMAP, Save.data(), (ULONG)Save.size(), 4},
        {"DELMAP by record", IOCTL_PLVMRX_DELMAP, &Repointed, sizeof Repointed, 2},
        {"ADDMAP without owner", IOCTL_PLVMRX_ADDMAP, &Shared, sizeof Shared, 4},
    };
    // All four ways of writing must be refused. None may alter the map, so each entry still meets
    // it as the system account left it.
    for (const Attack& A : Attacks) {
        SCOPED_TRACE(A.Name);
        EXPECT_EQ(Call(A.Code, A.In, A.InLength, A.OutLength), STATUS_ACCESS_DENIED);
    }
    USHORT Start = 0;
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    ASSERT_EQ(Call(IOCTL_PLVMRX_GETMAPLIST, &Start, 2, 2496, &Out, &Information), STATUS_SUCCESS);
    // Bob has no map of his own, so the single one listed is the shared map. Its empty owner and
    // proxy and its handle of 7 show that nothing from his records was taken over.
    ASSERT_EQ(Information, sizeof(PlvServerMap));
    PlvServerMap Seen;
    memcpy(&Seen, Out.data(), sizeof Seen);
    EXPECT_EQ(Seen.SysuserId.Name[0], 0);
    EXPECT_EQ(Seen.ProxyAddress[0], 0);
    EXPECT_EQ(Seen.Handle, 7u);
    // The password fields are compared with zeroes over their full size, so no remnant after a
    // first zero character can slip through.
    PlvServerMap Blank{};
    EXPECT_EQ(memcmp(Seen.Password, Blank.Password, sizeof Seen.Password), 0);
    EXPECT_EQ(memcmp(Seen.WwwAuthPassword, Blank.WwwAuthPassword, sizeof Seen.WwwAuthPassword), 0);
    struct {
        PlvMapSelector Head;
        char16_t Rest[8];
    } Select{};
    // Loading by server name under bob's own key also leads to the shared map. It is a second way
    // for a copy to reach him, so the password is checked here again.
    memcpy(Select.Head.SysuserId.Name, "BOB", 3);
    Select.Head.LookupFlags = MAPSELECT_SERVER_NAME;
    memcpy(Select.Head.Name, u"shared", 12);
    ASSERT_EQ(Call(IOCTL_PLVMRX_LOADMAP, &Select, sizeof Select, 1248, &Out, &Information), STATUS_SUCCESS);
    memcpy(&Seen, Out.data(), sizeof Seen);
    EXPECT_EQ(Seen.Handle, 7u);
    EXPECT_EQ(memcmp(Seen.Password, Blank.Password, sizeof Seen.Password), 0);

    // The map is as the system account left it, password and all.
    As("system");
    ASSERT_EQ(Call(IOCTL_PLVMRX_GETMAPLIST, &Start, 2, 2496, &Out, &Information), STATUS_SUCCESS);
    ASSERT_EQ(Information, sizeof(PlvServerMap));
    memcpy(&Seen, Out.data(), sizeof Seen);
    EXPECT_EQ(Seen.SysuserId.Name[0], 0);
    EXPECT_EQ(Seen.ProxyAddress[0], 0);
    // Only its presence can be tested, because the stored form differs from the one sent; the WWW
    // password below comes back as it was given.
    EXPECT_TRUE(ServerMap_HasPassword(&Seen));  // kept scrambled
    EXPECT_EQ(memcmp(Seen.WwwAuthPassword, Shared.WwwAuthPassword, sizeof Seen.WwwAuthPassword), 0);
    // It may remove it.
    EXPECT_EQ(Call(IOCTL_PLVMRX_DELMAP, &Shared, sizeof Shared, 2), STATUS_SUCCESS);
}

TEST_F(ConnectionTest, SaveMapKeepsTheCookieThatLoadMapReturns)
{
    As("alice");
    const char Cookie[] = "session=abc";
    ULONG CookieLength = sizeof Cookie - 1;
    // Layout of the request: the map at 0, the flags at 1248, the cookie's offset and length at
    // 1252, then the text area. The 16 bytes there leave room for the 11 of the cookie.
    std::vector<UCHAR> Save(PLV_SAVEMAP_TEXT_AREA + 16);
    PlvServerMap M = Map("ALICE", u"srv", 5);
    memcpy(Save.data(), &M, sizeof M);
    ULONG Flags = PLV_SAVEMAP_COOKIE;
    memcpy(Save.data() + 1248, &Flags, 4);
    PlvSaveMapText Text{0, (USHORT)CookieLength};
    memcpy(Save.data() + 1252, &Text, 4);
    memcpy(Save.data() + PLV_SAVEMAP_TEXT_AREA, Cookie, CookieLength);
    ASSERT_EQ(Call(IOCTL_PLVMRX_SAVEMAP, Save.data(), (ULONG)Save.size(), 4), STATUS_SUCCESS);

    struct {
        PlvMapSelector Head;
        char16_t Rest[4];
    } Select{};
    memcpy(Select.Head.SysuserId.Name, "ALICE", 5);
    // With the top bit set the answer is just the size a full answer needs, so 4 bytes of output
    // are enough. The bit is cleared below to fetch the answer itself.
    Select.Head.LookupFlags = MAPSELECT_HANDLE | PLV_SAVEMAP_COOKIE | 0x80000000;
    Select.Head.Handle = 5;
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    ASSERT_EQ(Call(IOCTL_PLVMRX_LOADMAP, &Select, sizeof Select, 4, &Out, &Information), STATUS_SUCCESS);
    ULONG Size;
    memcpy(&Size, Out.data(), 4);
    // The cookie was sent without a terminator and the answer adds one: 1272 + 11 + 1 = 1284
    // bytes. One byte less is refused as too small.
    EXPECT_EQ(Size, 1272 + CookieLength + 1);
    Select.Head.LookupFlags &= ~0x80000000u;
    EXPECT_EQ(Call(IOCTL_PLVMRX_LOADMAP, &Select, sizeof Select, Size - 1), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(Call(IOCTL_PLVMRX_LOADMAP, &Select, sizeof Select, Size, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, Size);
    PlvSaveMapRequest Answer;
    memcpy(&Answer, Out.data(), sizeof Answer);
    EXPECT_EQ(Answer.SaveFlags, PLV_SAVEMAP_COOKIE);
    EXPECT_EQ(Answer.Texts[0].Length, CookieLength);
    // Read up to its terminator, which is the extra byte counted in the size above.
    EXPECT_EQ(std::string((const char*)Out.data() + PLV_SAVEMAP_TEXT_AREA + Answer.Texts[0].Offset),
              std::string(Cookie));
    // A text that lies beyond the input is not stored.
    Text.Offset = 10;
    memcpy(Save.data() + 1252, &Text, 4);
    memcpy(Save.data(), &M, sizeof M);
    ASSERT_EQ(Call(IOCTL_PLVMRX_SAVEMAP, Save.data(), (ULONG)Save.size(), 0), STATUS_SUCCESS);
    ASSERT_EQ(Call(IOCTL_PLVMRX_LOADMAP, &Select, sizeof Select, 2048, &Out, &Information), STATUS_SUCCESS);
    memcpy(&Answer, Out.data(), sizeof Answer);
    EXPECT_EQ(std::string((const char*)Out.data() + PLV_SAVEMAP_TEXT_AREA + Answer.Texts[0].Offset),
              std::string(Cookie));
}

// Visibility maps of a user's server map: a record added, counted, read
// back, queried and removed; another user reaches none of them.
TEST_F(ConnectionTest, VisibilityMapsOfTheirOwnUser)
{
    As("alice");
    ASSERT_EQ(AddMap("ALICE", u"srv", 5), STATUS_SUCCESS);
    // The fixed part is followed by a display name of 4 characters, 8 bytes without a terminator;
    // Size in the head covers both.
    std::vector<UCHAR> Record(PLV_VISMAP_FIXED_SIZE + 8);
    PlvHandleVisMap Head{};
    Head.Size = (ULONG)Record.size();
    memcpy(Head.SysuserId.Name, "ALICE", 5);
    // Ties the record to alice's server map through that map's handle.
    Head.MapHandle = 5;
    memcpy(Head.ObjectHandle, u"Collection-7", 24);
    memcpy(Record.data(), &Head, PLV_VISMAP_FIXED_SIZE);
    memcpy(Record.data() + offsetof(PlvHandleVisMap, DisplayName), u"Docs", 8);
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    // Too short a reply buffer: the record is added all the same.
    EXPECT_EQ(Call(IOCTL_PLVMRX_ADDVISMAP, Record.data(), (ULONG)Record.size(), 2), STATUS_INFO_LENGTH_MISMATCH);
    ASSERT_EQ(Call(IOCTL_PLVMRX_ADDVISMAP, Record.data(), (ULONG)Record.size(), 4, &Out), STATUS_SUCCESS);
    ULONG Reply;
    memcpy(&Reply, Out.data(), 4);
    EXPECT_EQ(Reply, 0u);  // unchanged: the first call added it

    struct {
        PlvMapSelector Head;
        char16_t Rest[16];
    } Select{};
    memcpy(Select.Head.SysuserId.Name, "ALICE", 5);
    Select.Head.Handle = 5;
    memcpy(Select.Head.Name, u"Collection-7", 24);
    // Sends the shared selector with the given flags and returns the 32-bit answer. The flags stay
    // in the selector afterwards, so later calls made without this helper use whatever was set
    // last.
    auto Word = [&](ULONG Code, ULONG Flags, ULONG OutLength = 4) {
        Select.Head.LookupFlags = Flags;
        ULONG Value = 0xFFFFFFFF;
        EXPECT_EQ(Call(Code, &Select, sizeof Select, OutLength, &Out, &Information), STATUS_SUCCESS);
        memcpy(&Value, Out.data(), 4);
        return Value;
    };
    Select.Head.LookupFlags = MAPSELECT_HANDLE;
    // Counting needs 0x100000 beside the handle flag and is refused without it, whereas the query
    // below works with the handle flag alone.
    EXPECT_EQ(Call(IOCTL_PLVMRX_COUNTVISMAPS, &Select, sizeof Select, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Word(IOCTL_PLVMRX_COUNTVISMAPS, MAPSELECT_HANDLE | 0x100000), 1u);
    EXPECT_EQ(Word(IOCTL_PLVMRX_QUERYVISMAP, MAPSELECT_HANDLE), 0x10001u);
    // The option is a global of the driver, so it is saved here and put back once the variants are
    // done.
    ULONG Options = PlvFilenameOptions;
    PlvFilenameOptions = PLV_FILENAME_HANDLES_OFF;
    EXPECT_EQ(Word(IOCTL_PLVMRX_QUERYVISMAP, MAPSELECT_HANDLE), 0u);
    PlvFilenameOptions = PLV_FILENAME_HANDLES_ALWAYS;
    EXPECT_EQ(Word(IOCTL_PLVMRX_QUERYVISMAP, MAPSELECT_HANDLE), 0x11u);
    // Her own handle switch (85) stands before the machine's.
    auto OwnHandles = [&](ULONG Value) {
        PlvDriverParam P{};
        memcpy(P.SysuserId.Name, "ALICE", 5);
        P.Number = 85;
        P.Type = PLV_PARAM_TYPE_BOOLEAN;
        P.Value = Value;
        EXPECT_EQ(Call(IOCTL_PLVMRX_SETPARAM, &P, sizeof P, 0), STATUS_SUCCESS);
    };
    // Her 0 against the machine's "always" gives the same answer as the first query; further down,
    // her 1 against a machine option of 0 gives the answer that "always" gave.
    OwnHandles(0);
    EXPECT_EQ(Word(IOCTL_PLVMRX_QUERYVISMAP, MAPSELECT_HANDLE), 0x10001u);
    PlvFilenameOptions = 0;
    OwnHandles(1);
    EXPECT_EQ(Word(IOCTL_PLVMRX_QUERYVISMAP, MAPSELECT_HANDLE), 0x11u);
    // Her switch is left at 0 and not unset, and the query after the removal further down runs
    // with it that way.
    OwnHandles(0);
    PlvFilenameOptions = Options;
    Select.Head.LookupFlags = MAPSELECT_HANDLE | 0x100000;
    ASSERT_EQ(Call(IOCTL_PLVMRX_GETVISMAP, &Select, sizeof Select, 512, &Out, &Information), STATUS_SUCCESS);
    ASSERT_EQ(Information, Record.size());
    // The record returns exactly as it was added, including the length that covers the display
    // name.
    EXPECT_EQ(memcmp(Out.data(), Record.data(), Record.size()), 0);

    As("bob");
    // The selector and the record still carry alice's key, so bob is refused on each of the three
    // codes.
    EXPECT_EQ(Call(IOCTL_PLVMRX_COUNTVISMAPS, &Select, sizeof Select, 4), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Call(IOCTL_PLVMRX_REMOVEVISMAP, Record.data(), (ULONG)Record.size(), 4), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLEARVISMAPS, &Select, sizeof Select), STATUS_ACCESS_DENIED);

    As("alice");
    ASSERT_EQ(Call(IOCTL_PLVMRX_REMOVEVISMAP, Record.data(), (ULONG)Record.size(), 4, &Out), STATUS_SUCCESS);
    memcpy(&Reply, Out.data(), 4);
    // The reply tells whether anything changed: 1 for the record that was removed, 0 for the
    // repeat, and both succeed.
    EXPECT_EQ(Reply, 1u);
    ASSERT_EQ(Call(IOCTL_PLVMRX_REMOVEVISMAP, Record.data(), (ULONG)Record.size(), 4, &Out), STATUS_SUCCESS);
    memcpy(&Reply, Out.data(), 4);
    EXPECT_EQ(Reply, 0u);
    EXPECT_EQ(Word(IOCTL_PLVMRX_QUERYVISMAP, MAPSELECT_HANDLE), 0x10u);
    // Added again so that the clear below has something to remove.
    ASSERT_EQ(Call(IOCTL_PLVMRX_ADDVISMAP, Record.data(), (ULONG)Record.size(), 4), STATUS_SUCCESS);
    // Refused because the query above left the selector with the handle flag alone; clearing needs
    // 0x100000 too, as counting does.
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLEARVISMAPS, &Select, sizeof Select), STATUS_INVALID_PARAMETER);
    Select.Head.LookupFlags = MAPSELECT_HANDLE | 0x100000;
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLEARVISMAPS, &Select, sizeof Select), STATUS_SUCCESS);
    EXPECT_EQ(Word(IOCTL_PLVMRX_COUNTVISMAPS, MAPSELECT_HANDLE | 0x100000), 0u);
}

}  // namespace

// ADDCONN answers the new connection's logon result: a logon that worked
// keeps the connection and its letter; one the server wants to continue
// (a web login) is finalised at once, and the answer carries the server's
// page. An output under 12 bytes takes no answer.
TEST_F(ConnectionTest, AddConnAnswersTheLogonResult)
{
    // Replaces the plain double from the fixture's set-up, so connects in this test leave a logon
    // record.
    PlvRxDeviceObject->Dispatch->MRxCreateVNetRoot = AcceptWithLogonRecord;
    As("alice");
    ASSERT_EQ(AddMap("ALICE", u"srv", 5), STATUS_SUCCESS);
    PlvConnectRequest R = Connect(u"\\Device\\PLVMRX\\;Q:\\PLV@srv\\home");
    struct Case {
        NTSTATUS Logon;
        const char* Text;
        ULONG OutLength;
        // Answer is the expected length of the reply. Letter is 1 if the connection survives the
        // request, and so serves both as the expected mark in the drive table and as the expected
        // size of the list.
        ULONG_PTR Answer;
        UCHAR Letter;
    };
    // The page has 24 characters, so a full answer is a 10-byte head plus 24, or 34 bytes. An
    // output of 15 leaves room for 5, "<form". With 11 no answer is given, and the connection is
    // kept although the logon did not finish.
    const char Page[] = "<form name=\"AUTOSUBMIT\">";
    const Case Cases[] = {
        {STATUS_SUCCESS, "", 8204, 10, 1},
        {STATUS_INSUFFICIENT_LOGON_INFO, Page, 8204, 10 + sizeof Page - 1, 0},
        // The answer is cut to the output.
        {STATUS_INSUFFICIENT_LOGON_INFO, Page, 15, 15, 0},
        {STATUS_INSUFFICIENT_LOGON_INFO, Page, 11, 0, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.OutLength);
        LogonStatusToRecord = C.Logon;
        LogonText = C.Text;
        std::vector<UCHAR> Out;
        // A value no case expects, so the 0 of the last case must have been set by the request.
        ULONG_PTR Information = 99;
        ASSERT_EQ(Call(IOCTL_PLVMRX_ADDCONN, &R, sizeof R, C.OutLength, &Out, &Information), STATUS_SUCCESS);
        ASSERT_EQ(Information, C.Answer);
        if (C.Answer != 0) {
            ULONG Logon, Flags;
            USHORT Length;
            memcpy(&Logon, Out.data(), 4);
            memcpy(&Flags, Out.data() + 4, 4);
            // The head is the logon status, the flags and a 16-bit text length. The length counts
            // the bytes really present, 5 in the cut case, and includes no terminator.
            memcpy(&Length, Out.data() + 8, 2);
            EXPECT_EQ(Logon, (ULONG)C.Logon);
            EXPECT_EQ(Flags, 0x1010u);
            EXPECT_EQ(Length, C.Answer - 10);
            EXPECT_EQ(std::string((const char*)Out.data() + 10, Length), std::string(C.Text, Length));
        }
        std::vector<UCHAR> Table;
        ASSERT_EQ(Call(IOCTL_PLVMRX_GETLIST, nullptr, 0, 26, &Table), STATUS_SUCCESS);
        EXPECT_EQ(Table['Q' - 'A'], C.Letter);
        EXPECT_EQ(List().size(), C.Letter);
        // A surviving connection is deleted so that the next case finds Q: free; where the logon
        // was to continue, ADDCONN has already finalised it.
        if (C.Letter != 0) {
            EXPECT_EQ(Call(IOCTL_PLVMRX_DELCONN, &R, sizeof R), STATUS_SUCCESS);
        }
    }
}
