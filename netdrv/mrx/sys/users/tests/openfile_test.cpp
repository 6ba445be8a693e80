/*
 * Checks the helpers that answer questions about an open: the name it goes by, whether it is a
 * share's root, what kind of share it is on and which program opened it. The answers come from
 * linked RDBSS records, with RX_CONTEXT leading to the FCB, SRV_OPEN and FOBX, and the SRV_OPEN
 * leading through its V_NET_ROOT to the map session. Request wires such a chain in its
 * constructor, and a test then changes single links or strings in it and asks again. A helper sees
 * only what was put into the chain, so a field it newly reads has to be set there too.
 */
#include "openfile.h"

#include "astring.h"
#include "devstate.h"
#include "mapsession.h"
#include "textutil.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {

class OpenFileTest : public PlvRootTest {};

// A request on a share of the given kind (no map session for kind -1),
// with its SRV_OPEN named Name and a FOBX whose open recorded Image.
struct Request {
    // The links point at the object's own members, so a Request has to stay where it was built and
    // must not be copied. Name is only pointed at and must outlive the request.
    Request(LONG Kind, const WCHAR* Name, const WCHAR* Image)
    {
        // Session is zeroed by hand because it is declared without an initializer, unlike the
        // records around it.
        memset(&Session, 0, sizeof Session);
        Session.NetRootKind = Kind < 0 ? 0 : (ULONG)Kind;
        VNetRoot.Context = Kind < 0 ? NULL : &Session;
        VNetRoot.pNetRoot = &NetRoot;
        Fcb.pNetRoot = &NetRoot;
        RtlInitUnicodeString(&OpenName, Name);
        SrvOpen.pFcb = &Fcb;
        SrvOpen.pVNetRoot = &VNetRoot;
        SrvOpen.pAlreadyPrefixedName = &OpenName;
        // Only the characters are copied, 22 bytes for the 11 of WINWORD.EXE; the terminator comes
        // from the zeroed Open, so Image has to be shorter than ImageName.
        if (Image != NULL)
            memcpy(Open.ImageName, Image, std::char_traits<char16_t>::length(Image) * 2);
        Fobx.pSrvOpen = &SrvOpen;
        Fobx.Context = &Open;
        Rx.pFcb = &Fcb;
        Rx.pRelevantSrvOpen = &SrvOpen;
        Rx.pFobx = &Fobx;
        Rx.CurrentIrpSp = &Sp;
        Sp.FileObject = &File;
    }
    PlvMapSession Session;
    NET_ROOT NetRoot{};
    V_NET_ROOT VNetRoot{};
    FCB Fcb{};
    // SrvOpen points here, so pointing OpenName at another text renames the open of an existing
    // request.
    UNICODE_STRING OpenName;
    SRV_OPEN SrvOpen{};
    PlvFobxExtension Open{};
    FOBX Fobx{};
    FILE_OBJECT File{};
    IO_STACK_LOCATION Sp{};
    RX_CONTEXT Rx{};
};

}  // namespace

TEST_F(OpenFileTest, RemainingNameOfAnOpen)
{
    // The first two names differ only in case, so the checks below compare addresses: a helper
    // hands out the stored string itself, not a copy, and the address tells which record it came
    // from.
    UNICODE_STRING FcbName, SrvOpenName, Renamed;
    RtlInitUnicodeString(&FcbName, u"\\folder\\old.txt");
    RtlInitUnicodeString(&SrvOpenName, u"\\folder\\OLD.TXT");
    RtlInitUnicodeString(&Renamed, u"\\folder\\new.txt");

    FCB Fcb{};
    Fcb.PrivateAlreadyPrefixedName = FcbName;
    SRV_OPEN SrvOpen{};
    SrvOpen.pFcb = &Fcb;
    SrvOpen.pAlreadyPrefixedName = &SrvOpenName;
    PlvFobxExtension Extension{};
    FOBX Fobx{};
    Fobx.pSrvOpen = &SrvOpen;
    Fobx.Context = &Extension;
    RX_CONTEXT RxContext{};
    RxContext.pFcb = &Fcb;
    RxContext.pRelevantSrvOpen = &SrvOpen;
    RxContext.pFobx = &Fobx;

    // Without an override: the FCB's name, or the SRV_OPEN's for a FOBX.
    EXPECT_EQ(RxContext_GetRemainingName(&RxContext), &Fcb.PrivateAlreadyPrefixedName);
    EXPECT_EQ(Fobx_GetRemainingName(&Fobx), &SrvOpenName);
    EXPECT_EQ(Fcb_GetName(&SrvOpen, &Extension), &SrvOpenName);
    EXPECT_EQ(Fcb_GetName(&SrvOpen, NULL), &SrvOpenName);
    // A request before its FOBX exists, and a FOBX without extension.
    RxContext.pFobx = NULL;
    EXPECT_EQ(RxContext_GetRemainingName(&RxContext), &Fcb.PrivateAlreadyPrefixedName);
    RxContext.pFobx = &Fobx;
    Fobx.Context = NULL;
    EXPECT_EQ(RxContext_GetRemainingName(&RxContext), &Fcb.PrivateAlreadyPrefixedName);
    Fobx.Context = &Extension;

    // After a local rename the open is known under its override.
    Extension.ServerPath = Renamed;
    EXPECT_EQ(RxContext_GetRemainingName(&RxContext), &Extension.ServerPath);
    // ServerPath was assigned as a record and shares the buffer of Renamed; FALSE makes the
    // comparison respect case.
    EXPECT_TRUE(RtlEqualUnicodeString(RxContext_GetRemainingName(&RxContext), &Renamed, FALSE));
    EXPECT_EQ(Fobx_GetRemainingName(&Fobx), &Extension.ServerPath);
    EXPECT_EQ(Fcb_GetName(&SrvOpen, &Extension), &Extension.ServerPath);
    // Without the extension the override cannot be reached, so the name falls back to the one in
    // the SRV_OPEN.
    EXPECT_EQ(Fcb_GetName(&SrvOpen, NULL), &SrvOpenName);
}

TEST_F(OpenFileTest, RequestNameDepth)
{
    FCB Fcb = {};
    RX_CONTEXT Context = {};
    Context.pFcb = &Fcb;
    // Depth is the number of path components and must fit exactly: \Folder\desktop.ini matches at
    // 2 but not at 1. The last component is compared without case, in full or, with AsPrefix, only
    // at its start, which lets desktop.ini.bak through.
    const struct {
        const WCHAR* Name;
        ULONG Depth;
        const WCHAR* Last;
        BOOLEAN AsPrefix;
        bool Expected;
    } Cases[] = {
        {u"\\desktop.ini", 1, u"desktop.ini", FALSE, true},
        {u"\\Folder\\Desktop.INI", 2, u"desktop.ini", FALSE, true},
        {u"\\Folder\\desktop.ini", 1, u"desktop.ini", FALSE, false},
        {u"\\Folder\\desktop.ini.bak", 2, u"desktop.ini", FALSE, false},
        {u"\\Folder\\desktop.ini.bak", 2, u"desktop.ini", TRUE, true},
        // An empty name counts as depth 1.
        {u"", 1, u"", FALSE, true},
        {u"", 0, u"", FALSE, false},
    };
    for (const auto& Case : Cases) {
        RtlInitUnicodeString(&Fcb.PrivateAlreadyPrefixedName, Case.Name);
        EXPECT_EQ(RxContext_NameIs(&Context, Case.Depth, Case.Last, Case.AsPrefix) != 0, Case.Expected)
            << std::string(Case.Name, Case.Name + WStr_Length(Case.Name)) << " " << Case.Depth;
    }
    EXPECT_FALSE(RxContext_NameIs(NULL, 1, u"x", FALSE));
}

// Only the empty name and a single backslash are roots. Request leaves the FCB's name empty, so
// the false answer for \a shows that the root check reads the SRV_OPEN's name and not the FCB's.
TEST_F(OpenFileTest, RootNames)
{
    const struct {
        const WCHAR* Name;
        bool Root;
    } Cases[] = {{u"", true}, {u"\\", true}, {u"\\\\", false}, {u"\\a", false}, {u"a", false}};
    for (const auto& Case : Cases) {
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, Case.Name);
        EXPECT_EQ(PlvIsRootName(&Name) != 0, Case.Root) << Name.Length;
        Request R(PlvNetRoot_Home, Case.Name, NULL);
        EXPECT_EQ(PlvMRxIsRootOpen(&R.Rx) != 0, Case.Root);
        EXPECT_EQ(PlvMRxIsRootOfKind(&R.Rx, PlvNetRoot_Home) != 0, Case.Root);
        EXPECT_FALSE(PlvMRxIsRootOfKind(&R.Rx, PlvNetRoot_FolderMap));
    }
}

TEST_F(OpenFileTest, NetRootKinds)
{
    const struct {
        LONG Kind;
        bool LocalFolder, Known;
    } Cases[] = {
        {PlvNetRoot_Unknown, false, false},     {PlvNetRoot_Home, false, true},
        {PlvNetRoot_FolderMap, false, true},    {PlvNetRoot_SubmissionBoxes, true, true},
        {PlvNetRoot_OfflineFiles, true, true}, {PlvNetRoot_Ipc, false, false},
        {PlvNetRoot_Dollar, false, false},      {-1, false, false},
    };
    // Ipc and Dollar shares have a kind and still do not count as known. A request without a
    // session reports kind 0.
    for (const auto& Case : Cases) {
        Request R(Case.Kind, u"\\a", NULL);
        EXPECT_EQ(PlvMRxIsLocalFolderRoot(&R.Rx) != 0, Case.LocalFolder) << Case.Kind;
        EXPECT_EQ(PlvMRxIsKnownNetRoot(&R.Rx) != 0, Case.Known) << Case.Kind;
        EXPECT_EQ(PlvMRxNetRootKindForVolume(&R.Rx), Case.Kind < 0 ? 0u : (ULONG)Case.Kind);
        // The case without a session is left out because the kind is then judged from the file
        // name, as the next test shows.
        if (Case.Kind >= 0) {
            EXPECT_TRUE(PlvMRxIsNetRootKind(&R.Rx, (ULONG)Case.Kind));
        }
    }
}

// Without a session the file object's name decides. An optional ;X:0000 part is passed over, the
// server must carry the PLV@ prefix and the share must be exactly IPC$, both in any case; a path
// below the share is allowed, while IPC$x is another share.
TEST_F(OpenFileTest, IpcShareWithoutMapSession)
{
    const struct {
        const WCHAR* FileName;
        bool Ipc;
    } Cases[] = {
        {u"\\PLV@srv\\IPC$", true},
        {u"\\plv@srv\\ipc$\\pipe", true},
        {u"\\;X:0000\\PLV@srv\\IPC$", true},
        {u"\\PLV@srv\\Home", false},
        {u"\\PLV@srv\\IPC$x", false},
        {u"\\srv\\IPC$", false},
        {u"\\PLV@srv", false},
    };
    for (const auto& Case : Cases) {
        Request R(-1, u"\\", NULL);
        RtlInitUnicodeString(&R.File.FileName, Case.FileName);
        EXPECT_EQ(PlvMRxIsNetRootKind(&R.Rx, PlvNetRoot_Ipc) != 0, Case.Ipc) << R.File.FileName.Length;
        EXPECT_FALSE(PlvMRxIsNetRootKind(&R.Rx, PlvNetRoot_Home));
    }
    // With a map session only the session's kind counts.
    Request R(PlvNetRoot_Home, u"\\", NULL);
    RtlInitUnicodeString(&R.File.FileName, u"\\PLV@srv\\IPC$");
    EXPECT_FALSE(PlvMRxIsNetRootKind(&R.Rx, PlvNetRoot_Ipc));
}

// The image is reached through the request's FOBX and its extension, and compared as a whole name
// without case, so winword without its suffix does not match.
TEST_F(OpenFileTest, ProcessImageOfTheOpen)
{
    Request Recorded(PlvNetRoot_Home, u"\\a", u"WINWORD.EXE");
    EXPECT_TRUE(PlvMRxIsProcessImage(&Recorded.Rx, u"winword.exe"));
    EXPECT_FALSE(PlvMRxIsProcessImage(&Recorded.Rx, u"winword"));
    // Never recorded: false whatever is asked, the empty text included.
    Request Unrecorded(PlvNetRoot_Home, u"\\a", NULL);
    EXPECT_FALSE(PlvMRxIsProcessImage(&Unrecorded.Rx, u""));
    EXPECT_FALSE(PlvMRxIsProcessImage(&Unrecorded.Rx, u"winword.exe"));
    // A create before its FOBX exists.
    Recorded.Rx.pFobx = NULL;
    EXPECT_FALSE(PlvMRxIsProcessImage(&Recorded.Rx, u"winword.exe"));
}

// A mapped root needs both a root name and a mapped folder in the session; the steps supply first
// one, then both, then spoil the name.
TEST_F(OpenFileTest, MappedRootAndHomePath)
{
    PlvDeviceState State;
    memset(&State, 0, sizeof State);
    PlvDeviceState_Init(&State);
    Request R(PlvNetRoot_FolderMap, u"", NULL);
    EXPECT_FALSE(PlvMRxIsMappedRootOpen(&R.Rx));
    // Any pointer but null will do as a marker here. It does not lead to a PlvFolderMap, so the
    // helper may test it but not follow it.
    R.Session.MappedFolder = (PlvFolderMap*)&R;
    EXPECT_TRUE(PlvMRxIsMappedRootOpen(&R.Rx));
    RtlInitUnicodeString(&R.OpenName, u"\\sub");
    EXPECT_FALSE(PlvMRxIsMappedRootOpen(&R.Rx));

    // Collection and workspace handles are accepted as a home path; a document handle and an empty
    // path are refused.
    const struct {
        const char* Home;
        NTSTATUS Status;
    } Cases[] = {
        {"Collection-45", STATUS_SUCCESS},
        {"Workspace-7", STATUS_SUCCESS},
        {"Document-3", STATUS_UNSUCCESSFUL},
        {"", STATUS_UNSUCCESSFUL},
    };
    for (const auto& Case : Cases) {
        strcpy(R.Session.HomePath, Case.Home);
        AString Home;
        AString_Init(&Home);
        EXPECT_EQ(PlvMRxGetHomePath(&State, &R.Rx, &Home), Case.Status) << Case.Home;
        if (Case.Status == STATUS_SUCCESS) {
            EXPECT_EQ(std::string(Home.Buffer, Home.Length), Case.Home);
        } else {
            // A refused path leaves the string without a buffer.
            EXPECT_EQ(Home.Buffer, nullptr);
        }
        AString_Free(&Home);
    }
}
