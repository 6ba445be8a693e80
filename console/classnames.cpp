// The driver's class numbers of a server's custom classes, translated into
// the server's class names and the console's own type numbers.
#include "console/classnames.h"

#include "console/drivewindow.h"
#include "console/mrxman.h"
#include "console/serverstore.h"
#include "support/comptr.h"
#include "support/customclasses.h"
#include "support/records/itemhandle.h"

namespace {

// Numbers up to this one are returned by MapClassNumber without asking the server or the driver.
constexpr ULONG LastFixedClass = 22;
constexpr ULONG DocumentBase = 3;
constexpr DWORD ClassNumberAnswer = 8;

}

HRESULT DriveUiWindow::GetCustomClassName(IServer* Server, ULONG ClassNumber, ULONG BaseType, WString& Name)
{
    return FindCustomClassName(this, Server, ClassNumber, BaseType, Name);
}

// CustomClass_FindName goes through the server's classes and calls the lambda to have the driver
// number each name it tries.
HRESULT FindCustomClassName(ProtoFrame* Frame, IServer* Server, ULONG ClassNumber, ULONG BaseType, WString& Name)
{
    // Declared before Device, so it outlives the device object and spans the driver calls.
    DriverCallFlag Calling(Frame);
    MrxDevice Device;
    if (FAILED(Device.OpenResult()))
        return Device.OpenResult();
    // A class the driver cannot number is passed over.
    HRESULT Hr = CustomClass_FindName(
        Server, ClassNumber, BaseType,
        [&](const WCHAR* Text, ULONG* Number) -> HRESULT {
            BYTE Answer[ClassNumberAnswer] = {};
            DWORD Returned = 0;
            // The length is in bytes with the terminating null: "Memo" is sent as 5 * 2 = 10
            // bytes.
            if (FAILED(Device.Call(IOCTL_PLVMRX_LVOBJHANDLENUM, Text, (DWORD)((wcslen(Text) + 1) * sizeof(WCHAR)),
                                   Answer, sizeof Answer, &Returned)) ||
                FAILED(CustomClass_AnswerNumber(Answer, Returned, Number)))
                return S_FALSE;
            return S_OK;
        },
        Name);
    // S_OK becomes 0 and S_FALSE 1; errors pass through, so callers must test for 0 and not use
    // SUCCEEDED.
    return Hr == S_OK ? 0 : Hr == S_FALSE ? 1 : Hr;
}

ULONG MapClassNumber(ProtoFrame* Frame, ULONG ServerHandle, ULONG ClassNumber)
{
    if (ClassNumber <= LastFixedClass)
        return ClassNumber;
    LvComPtr<IServer> Server;
    if (FAILED(OpenServerByMapHandle(ServerHandle, Server.Put())) || !Server)
        return ClassNumber;
    WString Name;
    // Not found and failed are treated alike here: the caller gets its own number back.
    if (Frame->GetCustomClassName(Server.Get(), ClassNumber, DocumentBase, Name) != 0 || Name.GetText() == NULL)
        return ClassNumber;
    int Type = ItemClassNone, Id = -1;
    LVXITEM_StringHandle_ParseClass({Name.GetText(), FALSE, FALSE}, &Type, &Id, NULL);
    return Type != ItemClassNone ? (ULONG)Type : ClassNumber;
}
