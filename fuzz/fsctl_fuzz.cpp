// The file-system controls of a drive file fed random inputs and output
// sizes, each in a buffer of exactly its length: the object-id answers, the
// item-change record and the reserved control never read or write outside
// their buffers and never report more than the output holds.
#include "devstate.h"
#include "direntry.h"
#include "fsctl.h"
#include "mapsession.h"
#include "openfile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const ULONG Codes[] = {PLV_FSCTL_GET_OBJECT_ID,   PLV_FSCTL_CREATE_OR_GET_OBJECT_ID, FSCTL_PLVMRX_SETITEMINFO,
                       FSCTL_PLVMRX_RESERVED,     PLV_FSCTL_SET_OBJECT_ID,           PLV_FSCTL_DELETE_OBJECT_ID,
                       PLV_FSCTL_GET_REPARSE_POINT};

PlvDeviceState* Device()
{
    static PlvDeviceState State;
    static bool Ready = false;
    if (!Ready) {
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        Ready = true;
    }
    return &State;
}

void SetText(WCHAR* Field, const char16_t* Text) { memcpy(Field, Text, std::char_traits<char16_t>::length(Text) * 2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // Head: the code's number (1), the output's length (2).
    if (Size < 3)
        return 0;
    Device();
    ULONG Code = Codes[Data[0] % (sizeof Codes / sizeof Codes[0])];
    ULONG OutLength = (Data[1] | Data[2] << 8) % 1024;
    Data += 3;
    Size -= 3;

    // ALICE's Home share on "srv", the request on a document of a folder.
    PlvServerMap Map{};
    SetText(Map.ServerName, u"srv");
    memcpy(Map.SysuserId.Name, "ALICE", 5);
    Map.Handle = 1;
    PlvMapSession Session{};
    Session.NodeTypeCode = PLV_NTC_MAP_SESSION;
    Session.NodeByteSize = sizeof Session;
    Session.ServerMap = &Map;
    Session.NetRootKind = PlvNetRoot_Home;
    static char16_t NetRootText[] = u"\\PLV@srv\\Home";
    UNICODE_STRING NetRootName = {sizeof NetRootText - 2, sizeof NetRootText - 2, (PWCH)NetRootText};
    SRV_CALL SrvCall{};
    NET_ROOT NetRoot{};
    NetRoot.pSrvCall = &SrvCall;
    NetRoot.Context = &Session;
    NetRoot.pNetRootName = &NetRootName;
    PlvFcbExtension FcbExt{};
    SetText(FcbExt.ObjectHandle, u"Document-123");
    SetText(FcbExt.ParentHandle, u"Collection-5");
    static char16_t PathText[] = u"\\Docs\\Memo.doc";
    FCB Fcb{};
    Fcb.pNetRoot = &NetRoot;
    Fcb.Context = &FcbExt;
    Fcb.PrivateAlreadyPrefixedName = {sizeof PathText - 2, sizeof PathText - 2, (PWCH)PathText};
    SRV_OPEN SrvOpen{};
    SrvOpen.pFcb = &Fcb;
    SrvOpen.pAlreadyPrefixedName = &Fcb.PrivateAlreadyPrefixedName;
    PlvFobxExtension Open{};
    strcpy(Open.NameUtf8, "Memo.doc");
    Open.ObjectType = PLV_OBJECT_TYPE_DOCUMENT;
    FOBX Fobx{};
    Fobx.pSrvOpen = &SrvOpen;
    Fobx.Context = &Open;
    RX_CONTEXT Rx{};
    Rx.pFcb = &Fcb;
    Rx.pRelevantSrvOpen = &SrvOpen;
    Rx.pFobx = &Fobx;

    // Their own allocations, so that a read or write past the end is caught.
    std::vector<uint8_t> Input(Data, Data + Size);
    std::vector<uint8_t> Output(OutLength);
    auto& F = Rx.LowIoContext.ParamsFor.FsCtl;
    F.MinorFunction = IRP_MN_USER_FS_REQUEST;
    F.FsControlCode = Code;
    F.pInputBuffer = Size != 0 ? Input.data() : nullptr;
    F.InputBufferLength = (ULONG)Size;
    F.pOutputBuffer = OutLength != 0 ? Output.data() : nullptr;
    F.OutputBufferLength = OutLength;
    if (NT_SUCCESS(PlvMRxFsCtl(&Rx)) && Rx.InformationToReturn > OutLength)
        abort();
    return 0;
}
