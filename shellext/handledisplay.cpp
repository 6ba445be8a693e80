/*
 * Reads and toggles a folder's handle display and gives back web check-outs, in both cases through
 * lists that the driver keeps. Each command first finds the item's or folder's server, because the
 * driver's entries are keyed by that server's instance id; handle display also needs the folder's
 * handle. Nothing is cached here, so each call asks the driver anew.
 */
#include "shellext/handledisplay.h"

#include "shellext/driveobject.h"
#include "shellext/drivercalls.h"
#include "shellext/itemhelpers.h"
#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/resstring.h"

#include <vector>

namespace {

constexpr ULONG ParamHandlesRefused = 84;    // FilenameOptions bit 31
constexpr ULONG ParamHandlesOff = 85;        // FilenameOptions bit 0
constexpr UINT TextFolderBeingEdited = 1218;
constexpr UINT TextUndoCheckouts = 1217;

// The list's elements in their order (the list may have gaps).
std::vector<WStringProp*> Elements(const CppObjList<WStringProp>& list)
{
    // The bound is the capacity and not a count of elements, so a slot that does not answer S_OK
    // is skipped. The pointers are not copies: the list must outlive the vector.
    std::vector<WStringProp*> Out;
    for (int I = 0; I < list.GetCapacity(); I++) {
        WStringProp* Each = NULL;
        if (list.GetAt(I, &Each) == S_OK)
            Out.push_back(Each);
    }
    return Out;
}

// A parameter that cannot be read counts as not set, so GetHandleDisplayState then goes on to its
// next check.
BOOL ParamIsSet(ULONG id)
{
    ULONG Value = 0;
    return SUCCEEDED(DriverGetParam(id, &Value)) && Value != 0;
}

}  // namespace

HRESULT GetHandleDisplayState(const WCHAR* folderPath)
{
    // Tested first, so E_ACCESSDENIED wins when both parameters are set.
    if (ParamIsSet(ParamHandlesRefused))
        return E_ACCESSDENIED;
    if (ParamIsSet(ParamHandlesOff))
        return E_NOTIMPL;
    LvComPtr<IServer> Server;
    if (FAILED(OpenServerStoreEntry(folderPath, FALSE, Server.Put())))
        return E_ACCESSDENIED;
    std::u16string Handle;
    if (FAILED(GetObjectHandles(folderPath, Handle, NULL)))
        return E_HANDLE;
    LONG Map = 0;
    Server->get_InstanceId(&Map);
    return DriverQueryVisMap(Handle.c_str(), (ULONG)Map) >= 0 ? S_OK : S_FALSE;
}

HRESULT CmdShowHandle(IItemObj* item, HWND owner)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(GetItemServer(item, Server.Put()));
    if (!IsCollectionOrWorkspace(item))
        return E_FAIL;
    LvBstr Handle, Title, Name;
    item->get_Handle(Handle.Put());
    item->get_Title(Title.Put());
    ReadServerName(Server.Get(), Name.Put());
    LONG Map = 0;
    Server->get_InstanceId(&Map);
    const WCHAR* FolderHandle = Handle.Get() != NULL ? Handle.Get() : u"";
    CppObjList<WStringProp> Edits;
    ListPendingEdits(Name.Get() != NULL ? Name.Get() : u"", (ULONG)Map, FolderHandle, Edits);
    std::vector<WStringProp*> Pending = Elements(Edits);
    // Checked before the display is touched, so a folder with an edit pending keeps its present
    // state. Only the first such file is named.
    if (!Pending.empty()) {
        TResString Message(0);
        const WCHAR* First = Pending.front()->Name.GetText();
        Message.Format(TextFolderBeingEdited, First != NULL ? First : u"");
        MessageBoxW(owner, Message.GetText(), TResString(99).GetText(), MB_ICONWARNING);
        return E_ACCESSDENIED;
    }
    CppObjList<WStringProp> Shown;
    DriverEnumVisMaps((ULONG)Map, Shown);
    // The toggle: a folder handle found in the driver's list is removed, and one that is not found
    // is added with the folder's title.
    for (WStringProp* Entry : Elements(Shown)) {
        const WCHAR* Each = Entry->Value.GetText();
        if (Each != NULL && std::u16string(Each) == FolderHandle)
            return DriverRemoveVisMap(FolderHandle, (ULONG)Map, NULL);
    }
    return DriverAddVisMap(FolderHandle, (ULONG)Map, Title.Get() != NULL ? Title.Get() : u"");
}

HRESULT CmdUndoWebCheckout(HWND owner, IItemObj* item)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(GetItemServer(item, Server.Put()));
    // Asked only after the server was found, so an item without one fails with no question. The 1
    // returned for a refusal passes SUCCEEDED, so callers must compare with 0.
    if (MessageBoxW(owner, TResString(TextUndoCheckouts).GetText(), TResString(99).GetText(), MB_YESNO) != IDYES)
        return 1;
    LONG Map = 0;
    Server->get_InstanceId(&Map);
    return DriverUndoWebCheckouts((ULONG)Map);
}
