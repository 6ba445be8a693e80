// The driver loaded in-process as the host loads it, called through the
// I/O manager the way the control-device server calls it: the control-code
// table's checks for every code, who may call what, start, stop and unload
// with parked calls, and the handlers of the frame.
#include "ioctl.h"
#include "mrxentry.h"
#include "openfile.h"
#include "pool.h"
#include "servermap.h"
#include "settings.h"
#include "tempnames.h"

#include "loadeddriver.h"
#include "mappasswordtest.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture of the control-code tests. The base class loads the driver, SetUp opens one handle on
// it, and the Call overloads send a code through that handle and give back the status. Param,
// SetParam and GetParam build on Call for the parameter codes. The handle stays the same when a
// test switches the caller's identity, so what a call may do follows from who makes it, not from
// who opened the handle.
class ControlTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        // The base goes first: Open needs the driver it loads.
        PlvLoadedDriverTest::SetUp();
        File = Open();
    }

    // One control call on the fixture's handle.
    NTSTATUS Call(ULONG Code, const void* In, ULONG InLength, ULONG OutLength, std::vector<UCHAR>* Out = nullptr,
                  ULONG_PTR* Information = nullptr)
    {
        return Control(File, Code, In, InLength, OutLength, Out, Information);
    }
    NTSTATUS Call(ULONG Code, ULONG InLength, ULONG OutLength)
    {
        // The record is all zeros, so once the lengths pass, the status is the handler's answer to
        // an empty record. A length of 0 sends an empty vector.
        std::vector<UCHAR> Zero(InLength);
        return Call(Code, Zero.data(), InLength, OutLength);
    }

    static PlvDriverParam Param(const char* User, ULONG Number, ULONG Type, ULONG Value)
    {
        // The zeroed record and the limit of size minus one keep the name terminated, even when
        // User is longer than the field.
        PlvDriverParam P{};
        strncpy(P.SysuserId.Name, User, sizeof P.SysuserId.Name - 1);
        P.Number = Number;
        P.Type = Type;
        P.Value = Value;
        return P;
    }
    NTSTATUS SetParam(const char* User, ULONG Number, ULONG Type, ULONG Value)
    {
        PlvDriverParam P = Param(User, Number, Type, Value);
        return Call(IOCTL_PLVMRX_SETPARAM, &P, sizeof P, 0);
    }
    NTSTATUS GetParam(const char* User, ULONG Number, PULONG Value, PULONG Type = nullptr)
    {
        PlvDriverParam P = Param(User, Number, 0, 0);
        std::vector<UCHAR> Out;
        // 36 input bytes end just before the type. The reply has the type at byte 36 and the value
        // at byte 40, so 48 bytes of output hold both.
        NTSTATUS Status = Call(IOCTL_PLVMRX_GETPARAM, &P, 36, 48, &Out);
        // Copied whatever the status is, so callers look at Value only after a call that
        // succeeded.
        memcpy(Value, Out.data() + 40, 4);
        if (Type != nullptr)
            memcpy(Type, Out.data() + 36, 4);
        return Status;
    }

    // The user's logon as the console announces it (MSLOGIN), which gives
    // the user a configuration with a flag word.
    NTSTATUS Logon(const char16_t* User) { return PlvLoadedDriverTest::Logon(File, User); }

    PFILE_OBJECT File = nullptr;
    // Owns the output buffers of parked calls. Such a call completes long after the lambda that
    // sent it has returned, so its buffer has to live as long as the fixture.
    std::vector<std::unique_ptr<std::vector<UCHAR>>> Buffers;
};

// The checks of the table, independent of it: the smallest input and
// output it passes, whether the input must be exact, what a failed check
// answers, and whether the handler is later work.
struct Expect {
    ULONG Code;
    ULONG InMin;
    // When set, a longer input is refused as well, not only a shorter one.
    bool InExact;
    ULONG OutMin;
    // Must differ from what the handler answers to a zeroed record of the right size, because the
    // test tells a passed check from a failed one by this status alone.
    NTSTATUS Refusal;
    // A row with this set expects STATUS_NOT_IMPLEMENTED as soon as the lengths pass.
    bool Later;
};
constexpr NTSTATUS Refused = STATUS_INVALID_DEVICE_REQUEST;
constexpr NTSTATUS Overflow = STATUS_BUFFER_OVERFLOW;
// The sizes are plain numbers and not sizeof expressions, so a record whose layout changes size
// makes its row fail instead of moving the expectation along with it.
const Expect Codes[] = {
    {IOCTL_PLVMRX_ADDCONN, 0, false, 0, Refused, false},
    {IOCTL_PLVMRX_GETCONN, 0, false, 0, Refused, false},
    {IOCTL_PLVMRX_DELCONN, 0, false, 0, Refused, false},
    {IOCTL_PLVMRX_START, 0, false, 0, Refused, false},
    {IOCTL_PLVMRX_STOP, 0, false, 0, Refused, false},
    {IOCTL_PLVMRX_ADDMAP, 1248, true, 0, Refused, false},
    {IOCTL_PLVMRX_GETMAP, 2, false, 0, Refused, false},
    {IOCTL_PLVMRX_GETMAPLIST, 2, false, 0, Refused, false},
    {IOCTL_PLVMRX_COUNTMAPS, 0, false, 2, Refused, false},
    {IOCTL_PLVMRX_FINDMAP, 48, false, 2, Refused, false},
    {IOCTL_PLVMRX_LOADMAP, 48, false, 4, Refused, false},
    {IOCTL_PLVMRX_GETPARAM, 36, false, 48, Refused, false},
    {IOCTL_PLVMRX_GETUSERCRED, 776, false, 776, Refused, false},
    {IOCTL_PLVMRX_GETWEBUSERCRED, 84, false, 84, Refused, false},
    {IOCTL_PLVMRX_PARSERESP, 6, false, 184, Refused, false},
    {IOCTL_PLVMRX_PARSECHAL, 461, false, 872, Refused, false},
    {IOCTL_PLVMRX_RESPCHAL, 460, false, 300, Refused, false},
    {IOCTL_PLVMRX_SETCERTCACHE, 24, false, 4, Refused, false},
    {IOCTL_PLVMRX_GETCERTCACHE, 24, false, 56, Refused, false},
    {IOCTL_PLVMRX_CLEARDIRCACHE, 48, false, 0, Refused, false},
    {IOCTL_PLVMRX_ADDFOLDERMAP, 208, false, 0, Refused, false},
    {IOCTL_PLVMRX_REMOVEFOLDERMAP, 208, false, 0, Refused, false},
    {IOCTL_PLVMRX_COUNTFOLDERMAPS, 48, false, 4, Refused, false},
    {IOCTL_PLVMRX_GETFOLDERMAP, 48, false, 208, Refused, false},
    {IOCTL_PLVMRX_CLEARFOLDERMAPS, 48, false, 0, Refused, false},
    {IOCTL_PLVMRX_ADDFILEMAP, 208, false, 0, Refused, false},
    {IOCTL_PLVMRX_REMOVEFILEMAP, 208, false, 0, Refused, false},
    {IOCTL_PLVMRX_COUNTFILEMAPS, 48, false, 4, Refused, false},
    {IOCTL_PLVMRX_GETFILEMAP, 48, false, 208, Refused, false},
    {IOCTL_PLVMRX_CLEARFILEMAPS, 48, false, 0, Refused, false},
    {IOCTL_PLVMRX_LISTWORKS, 1264, false, 0, Refused, false},
    {IOCTL_PLVMRX_LISTEDITS, 1264, false, 0, Refused, false},
    // No operation bit: the read cache's part, which refuses a record without a user.
    {IOCTL_PLVMRX_CACHECONTROL, 200, false, 0, Refused, false},
    {IOCTL_PLVMRX_LISTCHANGES, 1264, false, 0, Refused, false},
    {IOCTL_PLVMRX_GETLVCLASSLIST, 49, false, 4, Refused, false},
    {IOCTL_PLVMRX_QUERYVISMAP, 48, false, 4, Refused, false},
    {IOCTL_PLVMRX_ADDVISMAP, 208, false, 0, Refused, false},
    {IOCTL_PLVMRX_REMOVEVISMAP, 208, false, 0, Refused, false},
    {IOCTL_PLVMRX_COUNTVISMAPS, 48, false, 4, Refused, false},
    {IOCTL_PLVMRX_GETVISMAP, 48, false, 208, Refused, false},
    {IOCTL_PLVMRX_CLEARVISMAPS, 48, false, 0, Refused, false},
    {IOCTL_PLVMRX_OPENHTTPSESSION, 1256, false, 8, Refused, false},
    {IOCTL_PLVMRX_HTTPREQUEST, 96, false, 80, Refused, false},
    {IOCTL_PLVMRX_QUERYHTTPSESSION, 24, false, 8, Refused, false},
    {IOCTL_PLVMRX_REGUSER, 36, true, 0, Refused, false},
    {IOCTL_PLVMRX_SETPARAM, 47, false, 0, Refused, false},
    {IOCTL_PLVMRX_REPORTCHANGE, 96, false, 0, Refused, false},
    {IOCTL_PLVMRX_CACHEFSPATH, 96, false, 0, Refused, false},
    {IOCTL_PLVMRX_MSLOGIN, 336, false, 0, Refused, false},
    {IOCTL_PLVMRX_SETUSERCRED, 776, false, 0, Refused, false},
    {IOCTL_PLVMRX_K2UCANCEL, 40, false, 0, Overflow, false},
    {IOCTL_PLVMRX_CHECKINWORK, 1368, false, 0, Refused, false},
    {IOCTL_PLVMRX_LOCKWORK, 1408, false, 0, Refused, false},
    {IOCTL_PLVMRX_UNLOCKWORK, 1408, false, 0, Refused, false},
    {IOCTL_PLVMRX_QUERYOFFLINE, 636, false, 216, Overflow, false},
    {IOCTL_PLVMRX_DEBUGPRINT, 10, false, 0, Overflow, false},
    {IOCTL_PLVMRX_SETLVCLASSLIST, 48, false, 0, Refused, false},
};

// Tries each row with the input one byte short, the output one byte short, both exact, and both 16
// bytes longer. GETPARAM, for example, is refused at 35 in and at 36 in with 47 out, must get past
// the check at 36 and 48, and is sent once more with 52 and 64. The rows share one loaded driver,
// so those after STOP run after a stop request.
TEST_F(ControlTest, EveryCodeTooShortExactAndTooLongAnswersTheTable)
{
    // CACHEFSPATH refuses the code itself while the cache is below level 2.
    PlvDirectoryCacheLevel = 2;
    for (const Expect& E : Codes) {
        SCOPED_TRACE(PlvIoctl_Name(E.Code));
        // Starts at 1 so that the 0 expected after a refusal must have been written by the call.
        ULONG_PTR Information = 1;
        // Large enough for the longest input sent below, InMin + 16.
        std::vector<UCHAR> Zero(E.InMin + 16), Out;
        // With a minimum of 0 there is no shorter input, and InMin - 1 would wrap around to the
        // largest ULONG. The output minimum is guarded the same way.
        if (E.InMin > 0) {
            // The output is larger than needed here, so only the input can cause the refusal.
            EXPECT_EQ(Call(E.Code, Zero.data(), E.InMin - 1, E.OutMin + 16, &Out, &Information), E.Refusal);
            EXPECT_EQ(Information, 0u);
        }
        if (E.OutMin > 0) {
            EXPECT_EQ(Call(E.Code, Zero.data(), E.InMin, E.OutMin - 1), E.Refusal);
        }
        NTSTATUS Exact = Call(E.Code, Zero.data(), E.InMin, E.OutMin, &Out, &Information);
        // Holds for failed calls too: a handler may not report more bytes than the caller gave
        // room for.
        EXPECT_LE(Information, E.OutMin);
        if (E.Later) {
            EXPECT_EQ(Exact, STATUS_NOT_IMPLEMENTED);
        } else {
            // Shows only that the length check let the call through. The handler may still turn
            // down the zeroed record with some other status.
            EXPECT_NE(Exact, E.Refusal);
        }
        NTSTATUS Long = Call(E.Code, Zero.data(), E.InMin + 16, E.OutMin + 16);
        // ADDMAP, for example, takes 1248 bytes and must refuse 1264. For rows that are neither
        // exact nor later work the long call has no expected status; it only has to return.
        if (E.InExact) {
            EXPECT_EQ(Long, E.Refusal);
        } else if (E.Later) {
            EXPECT_EQ(Long, STATUS_NOT_IMPLEMENTED);
        }
    }
    // Every row of the driver's table is covered above or by the cases below.
    ULONG Rows = 0;
    // PlvIoctl_CodeAt gives 0 past the last row. Only the number of rows is compared, so a code
    // added to the driver's table fails here until it is given a row or a case and the 73 is
    // raised.
    while (PlvIoctl_CodeAt(Rows) != 0)
        Rows++;
    EXPECT_EQ(Rows, 73u);
}

// Codes whose answer is more than one pair of minimums with one refusal. SAVEMAP with 1272 bytes
// in takes no output or 4 bytes but refuses 2, and CONNECTIONINFO refuses 5 bytes of input where 4
// are right. Many cases sit on either side of such a limit, so a moved limit fails one of them.
TEST_F(ControlTest, CodesWithTheirOwnChecks)
{
    struct Case {
        ULONG Code;
        ULONG In, Out;
        NTSTATUS Status;
    } Cases[] = {
        {IOCTL_PLVMRX_GETLIST, 0, 25, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_PLVMRX_GETLIST, 0, 26, STATUS_SUCCESS},
        {IOCTL_PLVMRX_GETLIST, 4, 37, STATUS_INVALID_PARAMETER},
        {IOCTL_PLVMRX_GETLIST, 3, 26, Refused},
        {IOCTL_PLVMRX_DELMAP, 12, 2, Refused},
        {IOCTL_PLVMRX_DELMAP, 13, 2, STATUS_INVALID_PARAMETER},
        {IOCTL_PLVMRX_SAVEMAP, 1272, 2, Refused},
        {IOCTL_PLVMRX_SAVEMAP, 1272, 0, STATUS_SUCCESS},
        {IOCTL_PLVMRX_SAVEMAP, 1272, 4, STATUS_SUCCESS},
        {IOCTL_PLVMRX_U8ENCRYPT, 0, 8, Refused},
        {IOCTL_PLVMRX_B64ENCODE, 8, 8, Refused},
        {IOCTL_PLVMRX_UNDOWEBCHECKOUT, 47, 4, Refused},
        {IOCTL_PLVMRX_UNDOWEBCHECKOUT, 49, 3, Refused},
        {IOCTL_PLVMRX_UNDOWEBCHECKOUT, 48, 0, STATUS_SUCCESS},
        {IOCTL_PLVMRX_DEBUGINFO, 20, 0, STATUS_NOT_IMPLEMENTED},
        {IOCTL_PLVMRX_DEBUGINFO, 20, 8, STATUS_BUFFER_OVERFLOW},
        {IOCTL_PLVMRX_DEBUGINFO, 16, 11, Refused},
        {IOCTL_PLVMRX_DEBUGINFO, 17, 0, Refused},
        {IOCTL_PLVMRX_CONNECTIONINFO, 4, 1264, STATUS_SUCCESS},
        {IOCTL_PLVMRX_CONNECTIONINFO, 4, 1263, STATUS_BUFFER_OVERFLOW},
        {IOCTL_PLVMRX_CONNECTIONINFO, 5, 1264, STATUS_BUFFER_OVERFLOW},
        {IOCTL_PLVMRX_LVOBJHANDLENUM, 160, 8, STATUS_BUFFER_OVERFLOW},
        {IOCTL_PLVMRX_LVOBJHANDLENUM, 0, 7, STATUS_BUFFER_OVERFLOW},
        {IOCTL_PLVMRX_CLOSEHTTPSESSION, 8, 1, Refused},
        {IOCTL_PLVMRX_CLOSEHTTPSESSION, 8, 0, STATUS_INVALID_PARAMETER},
        {IOCTL_PLVMRX_GETACTIVITYHISTORY, 47, 88, Refused},
        {IOCTL_PLVMRX_GETACTIVITYHISTORY, 48, 87, STATUS_BUFFER_OVERFLOW},
        {IOCTL_PLVMRX_GETACTIVITYHISTORY, 48, 88, STATUS_NO_MORE_ENTRIES},
        {IOCTL_PLVMRX_SETHOSTADDR, 32, 0, Refused},
        {IOCTL_PLVMRX_SETHOSTADDR, 512, 0, Refused},
        // Taken by the top-level dispatch.
        {IOCTL_PLVMRX_K2UREQ, 0, 39, STATUS_BUFFER_OVERFLOW},
        {IOCTL_PLVMRX_K2UREQ, 0, 40, STATUS_INVALID_PARAMETER},
        {IOCTL_PLVMRX_K2URESP, 1271, 0, STATUS_BUFFER_OVERFLOW},
        {IOCTL_PLVMRX_K2URESP, 1272, 0, STATUS_UNSUCCESSFUL},
        // Unknown, and named but not answered.
        {IOCTL_PLVMRX_ADDPROCMAP, 64, 64, Refused},
        {0x142FFC, 0, 0, Refused},
    };
    for (const Case& C : Cases) {
        // Several cases share a code, so the trace names the lengths as well; the code is printed
        // in decimal.
        SCOPED_TRACE(std::to_string(C.Code) + " in " + std::to_string(C.In) + " out " + std::to_string(C.Out));
        // Uses the overload that sends zeros. A status such as STATUS_INVALID_PARAMETER for
        // CLOSEHTTPSESSION therefore answers eight zero bytes, after the lengths have passed.
        EXPECT_EQ(Call(C.Code, C.In, C.Out), C.Status);
    }
}

// Goes through the callers in order of growing rights: alice, then root, then the system account.
// Requests refused to one are repeated for the next, so a changed answer can only come from the
// caller.
TEST_F(ControlTest, UsersActForThemselvesAndOnlyTheSystemOrRootForTheMachine)
{
    // Bob logs on first so that he has a configuration. The refusals alice gets for his key then
    // come from the access rule and not from an unknown user.
    NtTest_SetCallerIdentity(1001, "bob", 9);
    ASSERT_EQ(Logon(u"bob"), STATUS_SUCCESS);
    NtTest_SetCallerIdentity(1000, "alice", 7);
    ASSERT_EQ(Logon(u"alice"), STATUS_SUCCESS);
    ULONG Value;
    // Parameter records name a user by key, the logon name in upper case: bob is "BOB" here, and
    // alice reaches her own values below as "ALICE".
    EXPECT_EQ(GetParam("BOB", 7, &Value), STATUS_ACCESS_DENIED);
    EXPECT_EQ(SetParam("BOB", 7, 1, 1), STATUS_ACCESS_DENIED);
    EXPECT_EQ(SetParam("*", 7, 1, 1), STATUS_ACCESS_DENIED);
    EXPECT_EQ(SetParam("*", 22, 1, 1), STATUS_ACCESS_DENIED);
    // Reading a machine value is open to her; only setting one is refused.
    EXPECT_EQ(GetParam("*", 91, &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0x10005u);
    std::u16string Host = u"host@127.0.0.9";
    std::vector<char16_t> Text(Host.begin(), Host.end());
    // Pads the 14 characters with NULs to 20, which makes the 40 bytes sent. The code refuses
    // lengths of 32 and 512, so the length has to lie between them for the access rule to be what
    // answers.
    Text.resize(20, 0);
    EXPECT_EQ(Call(IOCTL_PLVMRX_SETHOSTADDR, Text.data(), 40, 0), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Call(IOCTL_PLVMRX_START, 0, 0), STATUS_ACCESS_DENIED);

    // Another user's credentials, certificate pass code and web credentials.
    PlvCredReply Cred{};
    Cred.Flags = PLV_CREDREQ_PASSWORD_UTF8;
    // Six bytes are the three characters without a NUL; the zeroed record supplies it.
    memcpy(Cred.UserName, u"bob", 6);
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETUSERCRED, &Cred, sizeof Cred, sizeof Cred), STATUS_ACCESS_DENIED);
    struct {
        PlvCertRequest Head;
        char Area[64];
    } Cert{};
    // One request with two texts in its area: the user key at offset 0 with 32 bytes, and the host
    // name at offset 32.
    Cert.Head.Size = sizeof Cert;
    Cert.Head.Flags = PLV_CERTGET_PASSCODE;
    Cert.Head.Port = 443;
    Cert.Head.UserKeyLength = 32;
    Cert.Head.HostOffset = 32;
    // HostOffset counts from PLV_CERT_AREA_OFFSET, so the texts are written relative to that
    // constant and not through the Area member.
    UCHAR* Area = (UCHAR*)&Cert + PLV_CERT_AREA_OFFSET;
    memcpy(Area, "BOB", 3);
    memcpy(Area + 32, "server", 7);
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETCERTCACHE, &Cert, sizeof Cert, 256), STATUS_ACCESS_DENIED);
    // The same record serves for storing, so reading and writing another user's pass code are both
    // shown to be refused.
    EXPECT_EQ(Call(IOCTL_PLVMRX_SETCERTCACHE, &Cert, sizeof Cert, 4), STATUS_ACCESS_DENIED);
    HttpAuthRecord Web{};
    Web.Size = sizeof Web;
    memcpy(Web.UserKey.Name, "BOB", 3);
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETWEBUSERCRED, &Web, sizeof Web, 256), STATUS_ACCESS_DENIED);

    // Her own flags she may change.
    EXPECT_EQ(SetParam("ALICE", 7, 1, 1), STATUS_SUCCESS);
    EXPECT_EQ(GetParam("ALICE", 7, &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 1u);

    // Root is elevated: the machine, but not another user's secrets.
    NtTest_SetCallerIdentity(0, "root", 8);
    // Alice was refused this same call above.
    EXPECT_EQ(SetParam("*", 22, 1, 1), STATUS_SUCCESS);
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETCERTCACHE, &Cert, sizeof Cert, 256), STATUS_ACCESS_DENIED);
    // The system account acts for everyone: the pass code of a user
    // without stored credentials is refused by the look-up, not the rule.
    NtTest_SetCallerSystem();
    // Compares with the refusal only, since the status of the failed look-up does not matter here.
    EXPECT_NE(Call(IOCTL_PLVMRX_GETCERTCACHE, &Cert, sizeof Cert, 256), STATUS_ACCESS_DENIED);
    // Works because bob logged on at the start; a key without a configuration cannot be set, even
    // by the system account.
    EXPECT_EQ(SetParam("BOB", 7, 1, 1), STATUS_SUCCESS);
}

// Two users whose names give one key (they differ only outside the OEM
// code page): the second never gets the first one's password, whether he
// names the key or the first one's name; the system account does.
TEST_F(ControlTest, ACollidingKeyGivesNoOtherUsersPassword)
{
    // Builds a logon record from two texts. They are copied without their NUL, which the zeroed
    // record provides.
    auto Record = [](const char16_t* User, const char16_t* Password) {
        PlvLogonUser R{};
        memcpy(R.UserName, User, std::char_traits<char16_t>::length(User) * 2);
        memcpy(R.Domain, u"HOME", 8);
        memcpy(R.Password, Password, std::char_traits<char16_t>::length(Password) * 2);
        return R;
    };
    // The two middle letters have no place in the code page and both turn into '?', so both names
    // give the key "B?B".
    PlvLogonUser First = Record(u"b\u0161b", u"first-pw"), Second = Record(u"b\u017eb", u"second-pw");
    // The caller's name is given in UTF-8. The literal is split because a 'b' right after \xa1
    // would be read as another hex digit of the escape.
    NtTest_SetCallerIdentity(1000, "b\xc5\xa1" "b", 7);
    ASSERT_EQ(Call(IOCTL_PLVMRX_MSLOGIN, &First, sizeof First, 0), STATUS_SUCCESS);
    NtTest_SetCallerIdentity(1001, "b\xc5\xbe" "b", 9);
    // The key already belongs to the first user, so the second logon may not take it over or
    // replace the stored password.
    EXPECT_EQ(Call(IOCTL_PLVMRX_MSLOGIN, &Second, sizeof Second, 0), STATUS_ACCESS_DENIED);

    // Asks with the key itself: BY_KEY is set and the key lies in Data, with the length of a whole
    // SysuserId.
    PlvCredReply ByKey{};
    ByKey.Flags = PLV_CREDREQ_PASSWORD_UTF8 | PLV_CREDREQ_BY_KEY;
    ByKey.DataLength = sizeof(SysuserId);
    memcpy(ByKey.Data, "B?B", 3);
    // Asks with the first user's name and domain exactly as he logged on.
    PlvCredReply ByName{};
    ByName.Flags = PLV_CREDREQ_PASSWORD_UTF8;
    memcpy(ByName.UserName, u"b\u0161b", 6);
    memcpy(ByName.Domain, u"HOME", 8);
    for (const PlvCredReply* Request : {&ByKey, &ByName}) {
        SCOPED_TRACE(Request == &ByKey ? "by key" : "by name");
        std::vector<UCHAR> Out;
        ULONG_PTR Information = 1;
        // Set anew in each round, because the previous round ended as the system account.
        NtTest_SetCallerIdentity(1001, "b\xc5\xbe" "b", 9);
        EXPECT_EQ(Call(IOCTL_PLVMRX_GETUSERCRED, Request, sizeof *Request, sizeof *Request, &Out, &Information),
                  STATUS_ACCESS_DENIED);
        // A refused request must not report any reply bytes.
        EXPECT_EQ(Information, 0u);
        NtTest_SetCallerSystem();
        // The same request succeeds for the system account, which proves that the password is
        // stored and that the refusal above was about the caller.
        ASSERT_EQ(Call(IOCTL_PLVMRX_GETUSERCRED, Request, sizeof *Request, sizeof *Request, &Out, &Information),
                  STATUS_SUCCESS);
        // The password follows the reply header as UTF-8 text. Finding "first-pw" also shows that
        // the refused second logon changed nothing.
        EXPECT_EQ(std::string((const char*)Out.data() + PLV_CRED_REPLY_HEADER), "first-pw");
    }
}

TEST_F(ControlTest, ParametersStoreWhatTheyReport)
{
    // Gives alice the configuration that the "ALICE" parameters below are stored in.
    ASSERT_EQ(Logon(u"alice"), STATUS_SUCCESS);
    ULONG Value, Type;
    // 22 reports success once stored.
    EXPECT_EQ(SetParam("*", 22, 1, 1), STATUS_SUCCESS);
    EXPECT_EQ(GetParam("*", 22, &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 1u);
    EXPECT_EQ(GetParam("*", 91, &Value, &Type), STATUS_SUCCESS);
    EXPECT_EQ(Type, 2u);
    // 5 is accepted but reads back as 2, so the value reported is the one in force and not the one
    // sent.
    EXPECT_EQ(SetParam("*", 88, 2, 5), STATUS_SUCCESS);
    EXPECT_EQ(GetParam("*", 88, &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 2u);
    // An interval has to fit 16 bits: 0x10000 is the first value refused, 0xFFFF the last one
    // taken.
    EXPECT_EQ(SetParam("*", 95, 2, 0x10000), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SetParam("*", 95, 2, 0xFFFF), STATUS_SUCCESS);
    EXPECT_EQ(SetParam("*", 22, 7, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetParam("*", 9999, &Value), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SetParam("*", 1, 1, 1), STATUS_SUCCESS);
    // Parameter 1 has an effect outside the parameter store: it sets this global of the driver.
    EXPECT_EQ(PlvUserModeReady, 1u);

    // 14 to 16 exclude each other.
    EXPECT_EQ(SetParam("ALICE", 15, 1, 1), STATUS_SUCCESS);
    EXPECT_EQ(SetParam("ALICE", 16, 1, 1), STATUS_SUCCESS);
    EXPECT_EQ(SetParam("ALICE", 14, 1, 1), STATUS_SUCCESS);
    for (ULONG Number : {15u, 16u}) {
        EXPECT_EQ(GetParam("ALICE", Number, &Value), STATUS_SUCCESS);
        EXPECT_EQ(Value, 0u) << Number;
    }
    EXPECT_EQ(SetParam("ALICE", 14, 1, 0), STATUS_SUCCESS);
    EXPECT_EQ(GetParam("ALICE", 14, &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0u);

    // The log folder: a text; empty data and an odd length read nothing
    // beyond the input.
    struct {
        PlvDriverParam Head;
        char16_t Text[16];
    } Folder{Param("*", 60, 3, 0), u"C:\\Logs"};
    // 63 bytes, an odd length, which cuts the input in the middle of a character. The folder still
    // has to read back whole.
    EXPECT_EQ(Call(IOCTL_PLVMRX_SETPARAM, &Folder, 48 + 15, 0), STATUS_SUCCESS);
    std::vector<UCHAR> Out;
    // 49 bytes pass the table's minimum of 48, so it is the handler that finds the text does not
    // fit.
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETPARAM, &Folder, 36, 49, &Out), STATUS_BUFFER_TOO_SMALL);
    ULONG_PTR Information;
    EXPECT_EQ(Call(IOCTL_PLVMRX_GETPARAM, &Folder, 36, 200, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string((const char16_t*)(Out.data() + 44)), u"C:\\Logs");
    // 48 bytes plus 16 for the text: seven characters and the NUL, two bytes each.
    EXPECT_EQ(Information, 48u + 16u);
    PlvDriverParam Empty = Param("*", 60, 3, 0);
    // 47 bytes is the shortest input the table lets through for SETPARAM.
    EXPECT_EQ(Call(IOCTL_PLVMRX_SETPARAM, &Empty, 47, 0), STATUS_SUCCESS);
    Empty = Param("ALICE", 57, 0, 1);
    EXPECT_EQ(Call(IOCTL_PLVMRX_SETPARAM, &Empty, 48, 0), STATUS_SUCCESS);
}

// The display and network values are each user's own: set for his key
// they stand for him alone, the machine's ("*" or no key) for everyone who
// set none; one user neither reads nor sets another's.
TEST_F(ControlTest, DisplayAndNetworkValuesAreEachUsersOwn)
{
    // Root gives 95 a machine value of 300, which differs from the 120 alice sets later, so the
    // two cannot be mistaken for each other.
    NtTest_SetCallerIdentity(0, "root", 8);
    ASSERT_EQ(SetParam("*", 95, 2, 300), STATUS_SUCCESS);
    NtTest_SetCallerIdentity(1001, "bob", 9);
    ASSERT_EQ(Logon(u"bob"), STATUS_SUCCESS);
    NtTest_SetCallerIdentity(1000, "alice", 7);
    ASSERT_EQ(Logon(u"alice"), STATUS_SUCCESS);
    // Sent and Stored differ where the driver limits a value: 88 turns 5 into 2, and 93 turns 3
    // into 1.
    const struct {
        ULONG Number, Sent, Stored, Type;
    } Rows[] = {
        {85, 1, 1, 1}, {86, 0, 0, 1}, {87, 1, 1, 1}, {88, 5, 2, 2}, {93, 3, 1, 1}, {95, 120, 120, 2}, {108, 1, 1, 1},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Number);
        ULONG Machine, Value, Type;
        // The machine's value before this round changes anything; the checks below compare with
        // it.
        ASSERT_EQ(GetParam("*", R.Number, &Machine), STATUS_SUCCESS);
        NtTest_SetCallerIdentity(1000, "alice", 7);
        EXPECT_EQ(SetParam("ALICE", R.Number, R.Type, R.Sent), STATUS_SUCCESS);
        EXPECT_EQ(GetParam("ALICE", R.Number, &Value, &Type), STATUS_SUCCESS);
        EXPECT_EQ(Value, R.Stored);
        EXPECT_EQ(Type, R.Type);
        EXPECT_EQ(SetParam("BOB", R.Number, R.Type, R.Sent), STATUS_ACCESS_DENIED);
        EXPECT_EQ(GetParam("BOB", R.Number, &Value), STATUS_ACCESS_DENIED);
        EXPECT_EQ(SetParam("*", R.Number, R.Type, R.Sent), STATUS_ACCESS_DENIED);
        // Alice's own setting and her refused attempt on "*" must both have left the machine's
        // value alone.
        EXPECT_EQ(GetParam("*", R.Number, &Value), STATUS_SUCCESS);
        EXPECT_EQ(Value, Machine);
        // Bob set none: the machine's, until he sets his own.
        NtTest_SetCallerIdentity(1001, "bob", 9);
        EXPECT_EQ(GetParam("BOB", R.Number, &Value), STATUS_SUCCESS);
        EXPECT_EQ(Value, Machine);
        // Bob stores the value he was inheriting. Once the machine's value changes, reading the
        // old one proves that he now has his own.
        EXPECT_EQ(SetParam("BOB", R.Number, R.Type, Machine), STATUS_SUCCESS);
        // A new machine value reaches neither of them.
        NtTest_SetCallerIdentity(0, "root", 8);
        // Picks a valid value that is sure to differ from the current one: 600 against 300 for 95,
        // 0 or 1 for 88, which stays below its limit of 2, and the opposite flag for the others.
        ULONG NewMachine = R.Number == 95 ? 600 : R.Number == 88 ? (Machine == 1 ? 0 : 1) : !Machine;
        EXPECT_EQ(SetParam("*", R.Number, R.Type, NewMachine), STATUS_SUCCESS);
        // Reads with an empty key what was set with "*": both mean the machine.
        EXPECT_EQ(GetParam("", R.Number, &Value), STATUS_SUCCESS);
        EXPECT_EQ(Value, NewMachine);
        // The system account may read both users' values, so one identity serves for both checks.
        NtTest_SetCallerSystem();
        EXPECT_EQ(GetParam("ALICE", R.Number, &Value), STATUS_SUCCESS);
        EXPECT_EQ(Value, R.Stored);
        EXPECT_EQ(GetParam("BOB", R.Number, &Value), STATUS_SUCCESS);
        EXPECT_EQ(Value, Machine);
    }
    // An interval beyond 16 bits and a text are refused for a user too; a
    // user without configuration has no values to set.
    NtTest_SetCallerIdentity(1000, "alice", 7);
    EXPECT_EQ(SetParam("ALICE", 95, 2, 0x10000), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SetParam("ALICE", 85, 3, 1), STATUS_INVALID_PARAMETER);
    NtTest_SetCallerSystem();
    // Carol never logged on in this test. Even the system account, which may act for her, finds no
    // configuration to store into.
    EXPECT_EQ(SetParam("CAROL", 85, 1, 1), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ControlTest, FindMapReadsNoByteBeyondAnOddInput)
{
    // A name that runs to the last byte of an odd-length input: the sanitizer
    // build sees any read past it.
    std::vector<UCHAR> Selector(49, 'A');
    memset(Selector.data(), 0, 44);
    EXPECT_EQ(Call(IOCTL_PLVMRX_FINDMAP, Selector.data(), 49, 2), STATUS_BAD_NETWORK_NAME);
}

TEST_F(ControlTest, MapsWithoutOwnerAreTheMachinesAndAPasswordStaysWithItsServer)
{
    // The record names no owner, which makes it a map of the machine: alice is refused although
    // the map carries her user name, and root may add it.
    PlvServerMap Map{};
    memcpy(Map.ServerName, u"docs", 8);
    memcpy(Map.ServerAddress, u"https://a.example/", 36);
    memcpy(Map.UserName, u"alice", 10);
    memcpy(Map.Password, u"secret", 12);
    NtTest_SetCallerIdentity(1000, "alice", 7);
    EXPECT_EQ(Call(IOCTL_PLVMRX_ADDMAP, &Map, sizeof Map, 4), STATUS_ACCESS_DENIED);
    NtTest_SetCallerIdentity(0, "root", 8);
    ASSERT_EQ(Call(IOCTL_PLVMRX_ADDMAP, &Map, sizeof Map, 4), STATUS_SUCCESS);

    // The same map sent again without its password keeps it; sent with
    // another server address it loses it.
    auto StoredPassword = [&] {
        // 48 bytes plus 10 for the name "docs" with its NUL.
        std::vector<UCHAR> Selector(48 + 10, 0);
        auto* S = (PlvMapSelector*)Selector.data();
        S->LookupFlags = MAPSELECT_SERVER_NAME;
        memcpy(S->Name, u"docs", 8);
        PlvServerMap Copy{};
        // Looks in the driver's store directly, without a control call. A negative index would
        // mean that the map was not found.
        EXPECT_GE(ServerMap_FindIndex(PlvDevice, S, &Copy), 0);
        // Undoes the scrambling, so the tests below can compare plain text.
        return MapPasswordTest_Plain(Copy);
    };
    // The store keeps the password scrambled, never the bytes sent.
    std::vector<UCHAR> Stored(sizeof(PlvServerMap));
    NtTest_SetCallerSystem();
    ASSERT_EQ(Call(IOCTL_PLVMRX_GETMAPLIST, std::vector<UCHAR>(2, 0).data(), 2, sizeof(PlvServerMap), &Stored),
              STATUS_SUCCESS);
    ASSERT_EQ(Stored.size(), sizeof(PlvServerMap));
    // Compares the whole password field with the one sent, which still holds the plain text at
    // this point.
    EXPECT_NE(memcmp(Stored.data() + offsetof(PlvServerMap, Password), Map.Password, sizeof Map.Password), 0);
    // Back to root, who may change the machine's maps.
    NtTest_SetCallerIdentity(0, "root", 8);
    EXPECT_EQ(StoredPassword(), u"secret");
    // An all-zero field is how a map is sent without its password.
    memset(Map.Password, 0, sizeof Map.Password);
    ASSERT_EQ(Call(IOCTL_PLVMRX_ADDMAP, &Map, sizeof Map, 4), STATUS_SUCCESS);
    EXPECT_EQ(StoredPassword(), u"secret");
    // Only the server address changes. Keeping the password now would hand it to a different
    // server.
    memcpy(Map.ServerAddress, u"https://b.example/", 36);
    ASSERT_EQ(Call(IOCTL_PLVMRX_ADDMAP, &Map, sizeof Map, 4), STATUS_SUCCESS);
    EXPECT_EQ(StoredPassword(), u"");
}

TEST_F(ControlTest, HostEntriesAndDebugLines)
{
    auto SetHost = [&](const std::u16string& Host) {
        std::vector<char16_t> Text(Host.begin(), Host.end());
        Text.resize(20, 0);
        return Call(IOCTL_PLVMRX_SETHOSTADDR, Text.data(), 40, 0);
    };
    EXPECT_EQ(SetHost(u"docs@127.0.0.9"), STATUS_SUCCESS);
    // Nothing stands before the '@' here, and the next text has no '@' at all; both parts are
    // needed.
    EXPECT_EQ(SetHost(u"@127.0.0.9"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SetHost(u"docs127.0.0.9"), STATUS_INVALID_PARAMETER);
    // Eight header bytes and eight characters that run to the last byte without a NUL, so the text
    // has to be bounded by the length.
    UCHAR Line[16] = {16, 0, 1, 0, 0, 0x40, 1, 0, 'h', 'e', 'l', 'l', 'o', '!', '!', '!'};
    EXPECT_EQ(Call(IOCTL_PLVMRX_DEBUGPRINT, Line, sizeof Line, 0), STATUS_SUCCESS);
    Line[2] = 2;
    EXPECT_EQ(Call(IOCTL_PLVMRX_DEBUGPRINT, Line, sizeof Line, 0), STATUS_INVALID_PARAMETER);
}

// The first byte selects the form of the data: 0 is raw with a length at byte 2, 1 is base64 text,
// and others are refused. The output is the table's minimum of 184 throughout, so each refusal
// comes from the content.
TEST_F(ControlTest, ParseRespRefusesBadFormsAndUnterminatedText)
{
    // Length and data fit together here, so the unknown form 2 is the only thing wrong.
    UCHAR Request[16] = {2, 0, 4, 0, 'T', 'l', 'R', 'M'};
    EXPECT_EQ(Call(IOCTL_PLVMRX_PARSERESP, Request, sizeof Request, 184), STATUS_INVALID_PARAMETER);
    Request[0] = 1;
    // Fills the request up to its sixteenth and last byte, so no NUL can be found inside the
    // input.
    memset(Request + 4, 'A', 12);  // base64 without its NUL
    EXPECT_EQ(Call(IOCTL_PLVMRX_PARSERESP, Request, sizeof Request, 184), STATUS_INVALID_PARAMETER);
    Request[0] = 0;
    // 200 bytes are claimed in a request of 16.
    Request[2] = 200;  // raw length past the input
    EXPECT_EQ(Call(IOCTL_PLVMRX_PARSERESP, Request, sizeof Request, 184), STATUS_INVALID_PARAMETER);
}

// Unload frees the save-temporary names that opens left behind.
TEST_F(ControlTest, UnloadFreesTheTemporaryNames)
{
    UNICODE_STRING RootName, Folder, Second = {}, Path;
    RtlInitUnicodeString(&RootName, u"\\PLV@srv\\Home");
    RtlInitUnicodeString(&Folder, u"Collection-1");
    RtlInitUnicodeString(&Path, u"\\~$Book1.xlsx");
    // Only the links from the open to its root's name are filled in: SrvOpen to Fcb, Fcb to Root,
    // Root to RootName. Everything else stays zero.
    NET_ROOT Root{};
    Root.pNetRootName = &RootName;
    FCB Fcb{};
    Fcb.pNetRoot = &Root;
    SRV_OPEN SrvOpen{};
    SrvOpen.pFcb = &Fcb;
    ASSERT_EQ(PlvTempNameList_Add(PlvDevice, &SrvOpen, &Folder, &Second, &Path, 7), STATUS_SUCCESS);
    ASSERT_EQ(List_Count(&PlvDevice->TempNames), 1u);
    // Calls the hook alone and not the driver's unload routine, after which PlvDevice would be
    // null and the list could not be counted.
    PlvMRxUpperHooks.Unload(PlvDevice);
    EXPECT_EQ(List_Count(&PlvDevice->TempNames), 0u);
}

// Follows the redirector from started to stopped to unloaded while calls wait in the queue. Three
// calls on two handles separate what cleanup of one handle cancels from what only unload cancels.
TEST_F(ControlTest, StartTwiceAndStopAndUnloadWithParkedCalls)
{
    EXPECT_EQ(PlvRedirectorState, PLVMRX_STARTED);
    // A second start reports that the redirector runs already and leaves the state as it is. The
    // start routine called directly below answers the same.
    EXPECT_EQ(PlvMRx_StartRedirector(), STATUS_REDIRECTOR_STARTED);
    PRX_CONTEXT RxContext = RxCreateRxContext(NULL, PlvRxDeviceObject, RX_CONTEXT_FLAG_IN_FSP);
    EXPECT_EQ(PlvMRxStart(RxContext, PlvRxDeviceObject), STATUS_REDIRECTOR_STARTED);
    RxDereferenceAndDeleteRxContext(RxContext);
    EXPECT_EQ(PlvRedirectorState, PLVMRX_STARTED);

    // The channel parks K2UREQ calls in the queue, as this stand-in does.
    PlvMRxUpperHooks.K2UReq = [](PlvDeviceState* State, PIRP Irp) {
        // Inserting into the cancel-safe queue marks the request pending, so the hook has to
        // return STATUS_PENDING to match.
        IoCsqInsertIrp(&State->K2uQueue, Irp, NULL);
        return STATUS_PENDING;
    };
    // What a completed call leaves behind: its status, and an event that tells whether it has
    // completed. The entries must stay in place until unload has completed the last call.
    struct Parked {
        KEVENT Done;
        NTSTATUS Status;
    } Calls[3];
    auto Park = [&](PFILE_OBJECT F, Parked* P) {
        // A notification event stays set once signalled, so the checks can read it at any later
        // time. It is initialized before the send, since completion sets it.
        KeInitializeEvent(&P->Done, NotificationEvent, FALSE);
        PIRP Irp = IoHost_AllocateRequest(F, IRP_MJ_DEVICE_CONTROL, 0);
        std::vector<UCHAR>* Out = new std::vector<UCHAR>(40);
        // 40 bytes is the smallest output K2UREQ accepts; 39 would be refused before the hook
        // could park the call.
        IoHost_SetDeviceControl(Irp, IRP_MJ_DEVICE_CONTROL, IOCTL_PLVMRX_K2UREQ, nullptr, 0, Out->data(), 40);
        Buffers.emplace_back(Out);
        auto Completed = [](PIRP Irp, PVOID Context) {
            auto* P = (Parked*)Context;
            // The status is copied before the request is freed, and the event is set last, so a
            // set event means that Status is valid.
            P->Status = Irp->IoStatus.Status;
            IoHost_FreeRequest(Irp);
            KeSetEvent(&P->Done, IO_NO_INCREMENT, FALSE);
        };
        EXPECT_EQ(IoHost_SendRequest(Irp, Completed, P), STATUS_PENDING);
    };
    PFILE_OBJECT Second = Open();
    Park(File, &Calls[0]);
    Park(Second, &Calls[1]);
    Park(Second, &Calls[2]);
    // Cleanup of a handle cancels the calls parked on that handle only: call 0 is done, while
    // those on Second go on waiting.
    EXPECT_EQ(Send(File, IRP_MJ_CLEANUP), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&Calls[0].Done), 1);
    EXPECT_EQ(Calls[0].Status, STATUS_CANCELLED);
    EXPECT_EQ(KeReadStateEvent(&Calls[1].Done), 0);

    // Stop keeps them; unload cancels them and leaves the redirector startable.
    EXPECT_EQ(PlvMRx_StopRedirector(), STATUS_SUCCESS);
    EXPECT_EQ(PlvRedirectorState, PLVMRX_STARTABLE);
    EXPECT_EQ(KeReadStateEvent(&Calls[1].Done), 0);
    Driver.DriverUnload(&Driver);
    // Cleared because the driver has been unloaded, so the routine cannot be run a second time
    // through this object.
    Driver.DriverUnload = nullptr;
    // Starts at 1, since call 0 was already cancelled by the cleanup.
    for (int i = 1; i < 3; i++) {
        EXPECT_EQ(KeReadStateEvent(&Calls[i].Done), 1);
        EXPECT_EQ(Calls[i].Status, STATUS_CANCELLED);
    }
    EXPECT_EQ(PlvDevice, nullptr);
    EXPECT_EQ(PlvRedirectorState, PLVMRX_STARTABLE);
    for (PFILE_OBJECT F : Files)
        IoHost_FreeFileObject(F);
    // Emptied so that no file object freed here can be freed again through the list.
    Files.clear();
}

// Needs no loaded driver. The name must begin with the PLV prefix and have IPC$ as its whole
// second part, both in any case; a longer path after it is fine, but "IPC$x" and "IPC" are not the
// share.
TEST(IpcShare, NamesTheIpcShareOfAPlvServerOnly)
{
    struct {
        const char16_t* Name;
        bool Ipc;
    } Cases[] = {
        {u"\\PLV@server\\IPC$", true},   {u"\\PLV@server\\ipc$\\x", true}, {u"\\plv@s\\Ipc$", true},
        {u"\\PLV@server\\IPC$x", false}, {u"\\PLV@server\\IPC", false},    {u"\\SMB@server\\IPC$", false},
        {u"\\PLV@server", false},        {u"", false},
    };
    for (auto& C : Cases) {
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, C.Name);
        // Length counts bytes, so half of it is the number of characters; the name is narrowed
        // character by character for the failure message.
        EXPECT_EQ(PlvIsIpcShareName(&Name), C.Ipc) << (const char*)std::string(C.Name, C.Name + Name.Length / 2).c_str();
    }
    // A null name is answered with false and not dereferenced.
    EXPECT_FALSE(PlvIsIpcShareName(nullptr));
}

}  // namespace
