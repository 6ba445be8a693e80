/*
 * Holds the parts of one check-in request (the task, the server, the target folder and the source
 * items) and the name and window of the calling program. An object that was not set is created
 * through COM on first read and kept, so later reads return the same one. The single source item
 * is a view of the first entry of the source list, not a separate field. The form name is derived
 * from the task and, for two tasks, from that first item.
 */
#include "webcheckin/requestdata.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "support/dispatch.h"
#include "support/variantholder.h"
#include "support/wstring.h"

namespace {

constexpr LONG AttachAsSourceItem = (LONG)0xC0000000;

// A text that was never set gives S_OK without a string rather than an empty one, so callers such
// as RequestData_FormName test for NULL.
HRESULT CopyText(BSTR text, BSTR* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    if (text == NULL)
        return S_OK;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// The object of the slot, made of the class when there is none; handed
// out as IDispatch.
HRESULT GetOrMake(LvComPtr<IDispatch>& slot, REFCLSID clsid, REFIID iid, IDispatch** out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    if (!slot) {
        LvComPtr<IUnknown> Made;
        // The object must offer both the wanted interface and IDispatch. The slot is filled only
        // when both steps succeed, so a failed read is tried again next time; the caller sees
        // E_FAIL whatever COM reported.
        if (FAILED(CoCreateInstance(clsid, NULL, CLSCTX_ALL, iid, Made.PutVoid())) ||
            FAILED(Made->QueryInterface(IID_IDispatch, slot.PutVoid())))
            return E_FAIL;
    }
    *out = LvComPtr<IDispatch>(slot).Detach();
    return S_OK;
}

HRESULT Replace(LvComPtr<IDispatch>& slot, REFIID iid, IDispatch* value)
{
    // NULL empties the slot and reports S_FALSE, which is still a success code; the next read
    // creates a new object.
    if (value == NULL) {
        slot.Reset();
        return S_FALSE;
    }
    // Held only to prove that the value has the interface. As the test comes before the
    // assignment, a wrong object leaves the old one in place.
    LvComPtr<IUnknown> Checked;
    LV_RETURN_IF_FAILED(value->QueryInterface(iid, Checked.PutVoid()));
    slot = LvComPtr<IDispatch>(value);
    return S_OK;
}

HRESULT FirstItem(IEnumObj* list, IDispatch** item)
{
    LONG Status = 0;
    // The list keeps a reading position that earlier callers may have moved, so it goes back to
    // the start before Next.
    LV_RETURN_IF_FAILED(list->reset(&Status));
    return list->Next(&Status, item);
}

}  // namespace

HRESULT CClient::get_Application(BSTR* pVal)
{
    // Without a name set by the caller, the file name of the running program is used and kept:
    // "C:\Tools\app.exe" gives "app.exe". A path without a backslash is taken whole.
    if (Application.Get() == NULL) {
        WCHAR Path[MAX_PATH] = {};
        GetModuleFileNameW(NULL, Path, MAX_PATH);
        const WCHAR* Name = wcsrchr(Path, u'\\');
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !Application.Assign(Name != NULL ? Name + 1 : Path));
    }
    return CopyText(Application.Get(), pVal);
}

HRESULT CClient::put_Application(BSTR newVal) { return Application.Assign(newVal) ? S_OK : E_OUTOFMEMORY; }
HRESULT CClient::get_Library(BSTR* pVal) { return CopyText(Library.Get(), pVal); }
HRESULT CClient::put_Library(BSTR newVal) { return Library.Assign(newVal) ? S_OK : E_OUTOFMEMORY; }

HRESULT CClient::get_WindowHandle(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = WindowHandle;
    return S_OK;
}

HRESULT CClient::put_WindowHandle(LONG newVal)
{
    WindowHandle = newVal;
    return S_OK;
}

HRESULT CRequestData::get_Task(BSTR* pVal) { return CopyText(Task.Get(), pVal); }
HRESULT CRequestData::put_Task(BSTR newVal) { return Task.Assign(newVal) ? S_OK : E_OUTOFMEMORY; }
HRESULT CRequestData::get_Server(IDispatch** pVal) { return GetOrMake(Server, CLSID_Server, IID_IServer, pVal); }
HRESULT CRequestData::put_Server(IDispatch* newVal) { return Replace(Server, IID_IServer, newVal); }

HRESULT CRequestData::get_TargetFolder(IDispatch** pVal)
{
    return GetOrMake(TargetFolder, CLSID_ItemObj, IID_IItemObj, pVal);
}

HRESULT CRequestData::put_TargetFolder(IDispatch* newVal) { return Replace(TargetFolder, IID_IItemObj, newVal); }

HRESULT CRequestData::get_SourceItems(IDispatch** pVal)
{
    return GetOrMake(SourceItems, CLSID_ItemCat, IID_IEnumObj, pVal);
}

HRESULT CRequestData::put_SourceItems(IDispatch* newVal) { return Replace(SourceItems, IID_IEnumObj, newVal); }

HRESULT CRequestData::get_SourceItem(IDispatch** pVal)
{
    LvComPtr<IDispatch> Made;
    LV_RETURN_IF_FAILED(get_SourceItems(Made.Put()));
    LvComPtr<IEnumObj> List;
    LV_RETURN_IF_FAILED(Made->QueryInterface(IID_IEnumObj, List.PutVoid()));
    // Starts at 0, so a failed length query is treated like an empty list and yields a new item.
    LONG Length = 0;
    List->get_Length(&Length);
    if (Length == 0)
        return List->newItem(pVal);
    return FirstItem(List.Get(), pVal);
}

// Replaces the first entry of the list; further entries stay. Unlike the other object setters it
// refuses NULL.
HRESULT CRequestData::put_SourceItem(IDispatch* newVal)
{
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, newVal);
    LvComPtr<IDispatch> Made;
    LV_RETURN_IF_FAILED(get_SourceItems(Made.Put()));
    LvComPtr<IEnumObj> List;
    LV_RETURN_IF_FAILED(Made->QueryInterface(IID_IEnumObj, List.PutVoid()));
    LONG Length = 0, Status = 0;
    List->get_Length(&Length);
    if (Length != 0) {
        LvComPtr<IDispatch> First;
        LV_RETURN_IF_FAILED(FirstItem(List.Get(), First.Put()));
        // The same object is already first: nothing is removed or attached again, and S_FALSE says
        // so.
        if (First.Get() == newVal)
            return S_FALSE;
        if (First) {
            List->RemoveItem(First.Get(), &Status);
            // Reading the first item moved the list's position and the item is now gone, so the
            // position is set back before the new item is attached.
            List->reset(&Status);
        }
    }
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = AttachAsSourceItem;
    LvComPtr<IDispatch> Attached;
    return List->Attach2(newVal, Flags, Attached.Put());
}

// The form name is the task, and for NewObject and BulkAdd the task followed by the first item's
// base type: "NewObject" with base type "Document" gives "NewObjectDocument". The tasks are
// compared ignoring case, but the name keeps the caller's spelling. A request without a task gives
// an empty name and S_OK.
HRESULT RequestData_FormName(IRequestData* request, WString& name)
{
    LvBstr Task;
    LV_RETURN_IF_FAILED(request->get_Task(Task.Put()));
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !name.Assign(Task.Get() != NULL ? Task.Get() : u""));
    if (Task.Get() == NULL || (_wcsicmp(Task.Get(), u"NewObject") != 0 && _wcsicmp(Task.Get(), u"BulkAdd") != 0))
        return S_OK;
    LvComPtr<IDispatch> First;
    LV_RETURN_IF_FAILED(request->get_SourceItem(First.Put()));
    LvBstr Base;
    // An item without a base type is no error; the name stays the bare task.
    if (First && Dispatch_GetStringProperty(First.Get(), u"BaseType", Base.Put()) == S_OK && Base.Get() != NULL)
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !name.Append(Base.Get()));
    return S_OK;
}
