// The logon record of a connection and the two logon names answered on a
// handle of it: the entries byte for byte, the sizes either side of each
// boundary, lists that are refused, handles that are not the driver's to
// answer.
#include "logonrecord.h"

#include "pool.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const char Page[] = "<form action=\"/sso/login\">";

// The request's list of names, each entry aligned on 4 bytes.
std::vector<UCHAR> NameList(const std::vector<std::string>& Names)
{
    std::vector<UCHAR> List;
    for (size_t I = 0; I < Names.size(); I++) {
        size_t At = List.size();
        List.resize(At + ((5 + Names[I].size() + 1 + 3) & ~size_t(3)), 0);
        List[At + 4] = (UCHAR)Names[I].size();
        memcpy(List.data() + At + 5, Names[I].data(), Names[I].size());
        ULONG Next = I + 1 < Names.size() ? (ULONG)(List.size() - At) : 0;
        memcpy(List.data() + At, &Next, 4);
    }
    return List;
}

class LogonRecordTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        VNetRoot.NodeTypeCode = RDBSS_NTC_V_NETROOT;
        File.FsContext2 = &VNetRoot;
        Session.NetworkStatusFlags = 0x1010;
        ASSERT_TRUE(AString_Assign(&Session.ErrorText, Page, -1));
        LogonRecord_Attach(&VNetRoot, STATUS_INSUFFICIENT_LOGON_INFO, &Session);
        ASSERT_NE(VNetRoot.Context2, nullptr);
    }
    void TearDown() override
    {
        LogonRecord_Free(&VNetRoot);
        AString_Free(&Session.ErrorText);
        PlvRootTest::TearDown();
    }
    // The query's status; Out holds what it wrote (Information bytes).
    NTSTATUS Query(const std::vector<UCHAR>& List, ULONG Length, std::vector<UCHAR>* Out)
    {
        Out->assign(Length, 0xEE);
        PIRP Irp = IoAllocateIrp(1, FALSE);
        IoSetNextIrpStackLocation(Irp);
        PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
        Sp->MajorFunction = IRP_MJ_QUERY_EA;
        Sp->FileObject = &File;
        Sp->Parameters.QueryEa.Length = Length;
        Sp->Parameters.QueryEa.EaList = (PVOID)List.data();
        Sp->Parameters.QueryEa.EaListLength = (ULONG)List.size();
        Irp->UserBuffer = Out->data();
        NTSTATUS Status = PlvDevQueryLogonStatusEa(Irp);
        if (Status != STATUS_NOT_IMPLEMENTED) {
            EXPECT_EQ(Irp->IoStatus.Status, Status);
            Information = Irp->IoStatus.Information;
        }
        IoFreeIrp(Irp);
        return Status;
    }

    MRX_V_NET_ROOT VNetRoot{};
    FILE_OBJECT File{};
    PlvMapSession Session{};
    ULONG_PTR Information = 0;
};

std::vector<UCHAR> StatusEntry(ULONG Next)
{
    std::vector<UCHAR> E(27, 0);
    memcpy(E.data(), &Next, 4);
    E[5] = 14;
    E[6] = 4;
    memcpy(E.data() + 8, "LV.LogonStatus", 14);
    ULONG Status = (ULONG)STATUS_INSUFFICIENT_LOGON_INFO;
    memcpy(E.data() + 23, &Status, 4);
    return E;
}

std::vector<UCHAR> ResultEntry(size_t Data)
{
    std::vector<UCHAR> E(33 + Data, 0);
    E[5] = 14;
    USHORT Value = (USHORT)(10 + Data);
    memcpy(E.data() + 6, &Value, 2);
    memcpy(E.data() + 8, "LV.LogonResult", 14);
    ULONG Status = (ULONG)STATUS_INSUFFICIENT_LOGON_INFO, Flags = 0x1010;
    memcpy(E.data() + 23, &Status, 4);
    memcpy(E.data() + 27, &Flags, 4);
    USHORT Length = (USHORT)Data;
    memcpy(E.data() + 31, &Length, 2);
    memcpy(E.data() + 33, Page, Data);
    return E;
}

}  // namespace

// Each answer is exactly what it writes; the result's text is cut to the
// room the buffer leaves behind the 39 bytes the name needs.
TEST_F(LogonRecordTest, EntriesByteForByte)
{
    const size_t Whole = sizeof Page - 1;
    struct Case {
        std::vector<std::string> Names;
        ULONG Length;
        NTSTATUS Status;
        std::vector<UCHAR> Expected;
    };
    std::vector<UCHAR> Both = StatusEntry(28);
    Both.push_back(0);
    std::vector<UCHAR> Second = ResultEntry(Whole);
    Both.insert(Both.end(), Second.begin(), Second.end());
    const Case Cases[] = {
        {{"LV.LogonStatus"}, 31, STATUS_SUCCESS, StatusEntry(0)},
        {{"LV.LogonStatus"}, 30, STATUS_BUFFER_TOO_SMALL, {}},
        {{"LV.LogonResult"}, 39, STATUS_SUCCESS, ResultEntry(0)},
        {{"LV.LogonResult"}, 38, STATUS_BUFFER_TOO_SMALL, {}},
        {{"LV.LogonResult"}, 44, STATUS_SUCCESS, ResultEntry(5)},
        {{"LV.LogonResult"}, 400, STATUS_SUCCESS, ResultEntry(Whole)},
        {{"LV.LogonStatus", "LV.LogonResult"}, (ULONG)(28 + 39 + Whole), STATUS_SUCCESS, Both},
        // The second entry starts on the 4-byte boundary; the padding is
        // charged, so 27 + 39 bytes do not take both.
        {{"LV.LogonStatus", "LV.LogonResult"}, 66, STATUS_BUFFER_TOO_SMALL, {}},
        {{"LV.LogonStatus"}, 11, STATUS_BUFFER_TOO_SMALL, {}},
        {{"LV.LogonStatuS"}, 100, STATUS_INVALID_PARAMETER, {}},
        {{"LV.Logon"}, 100, STATUS_INVALID_PARAMETER, {}},
        {{"LV.LogonStatus", "PLVEAINFO1"}, 100, STATUS_INVALID_PARAMETER, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Names[0] + " " + std::to_string(C.Names.size()) + " " + std::to_string(C.Length));
        std::vector<UCHAR> Out;
        EXPECT_EQ(Query(NameList(C.Names), C.Length, &Out), C.Status);
        if (C.Status == STATUS_SUCCESS) {
            ASSERT_EQ(Information, C.Expected.size());
            EXPECT_EQ(std::vector<UCHAR>(Out.begin(), Out.begin() + Information), C.Expected);
            // Nothing past the entries is touched.
            for (size_t I = Information; I < Out.size(); I++)
                EXPECT_EQ(Out[I], 0xEE) << I;
        } else {
            EXPECT_EQ(Information, 0u);
        }
    }
}

// Lists whose entries leave their length or loop are refused before or
// as they are read; the walk stops after 16 names.
TEST_F(LogonRecordTest, MalformedListsAreRefused)
{
    std::vector<UCHAR> Out;
    std::vector<UCHAR> List = NameList({"LV.LogonStatus"});
    std::vector<UCHAR> Short(List.begin(), List.begin() + 18);
    EXPECT_EQ(Query(Short, 100, &Out), STATUS_EA_LIST_INCONSISTENT);
    EXPECT_EQ(Query(std::vector<UCHAR>(List.begin(), List.begin() + 4), 100, &Out), STATUS_EA_LIST_INCONSISTENT);
    EXPECT_EQ(Query({}, 100, &Out), STATUS_INVALID_PARAMETER);

    std::vector<UCHAR> Two = NameList({"LV.LogonStatus", "LV.LogonStatus"});
    for (ULONG Next : {0u + 3, 0u + 19, 0u + 22, 0u + 200}) {
        SCOPED_TRACE(Next);
        std::vector<UCHAR> Bad = Two;
        memcpy(Bad.data(), &Next, 4);
        EXPECT_EQ(Query(Bad, 200, &Out), STATUS_EA_LIST_INCONSISTENT);
    }

    std::vector<std::string> Many(17, "LV.LogonStatus");
    ASSERT_EQ(Query(NameList(Many), 17 * 28, &Out), STATUS_SUCCESS);
    EXPECT_EQ(Information, 15 * 28 + 27u);
}

// Only a handle of a connection with a record is answered here.
TEST_F(LogonRecordTest, OtherHandlesAreLeftToTheLibrary)
{
    std::vector<UCHAR> List = NameList({"LV.LogonStatus"}), Out;
    File.FsContext2 = nullptr;
    EXPECT_EQ(Query(List, 100, &Out), STATUS_NOT_IMPLEMENTED);
    MRX_V_NET_ROOT Bare{};
    Bare.NodeTypeCode = RDBSS_NTC_V_NETROOT;
    File.FsContext2 = &Bare;
    EXPECT_EQ(Query(List, 100, &Out), STATUS_NOT_IMPLEMENTED);
    VNetRoot.NodeTypeCode = 0;
    File.FsContext2 = &VNetRoot;
    EXPECT_EQ(Query(List, 100, &Out), STATUS_NOT_IMPLEMENTED);
    VNetRoot.NodeTypeCode = RDBSS_NTC_V_NETROOT;

    // A record is made once; a second attach keeps the first.
    PVOID First = VNetRoot.Context2;
    LogonRecord_Attach(&VNetRoot, STATUS_SUCCESS, nullptr);
    EXPECT_EQ(VNetRoot.Context2, First);
    LogonRecord_Free(&VNetRoot);
    EXPECT_EQ(VNetRoot.Context2, nullptr);
    EXPECT_EQ(Query(List, 100, &Out), STATUS_NOT_IMPLEMENTED);

    // Without memory no record is made.
    NtTest_FailAllocations(1);
    LogonRecord_Attach(&VNetRoot, STATUS_SUCCESS, &Session);
    NtTest_FailAllocations(0);
    EXPECT_EQ(VNetRoot.Context2, nullptr);
}
