// Apply's two ways: saving the edited rows to the server item by item
// through a scratch copy of each item, or storing them into the items for
// their host to save; and the status UI of loads and saves.
#include "propsctrl/lvpropsctrl.h"

#include "propsctrl/itemvalues.h"
#include "propsctrl/propstexts.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/dispatch.h"
#include "support/variantholder.h"

#include "outside.h"

namespace {

// The item library's flags of the copies to and from the scratch item,
// and the Options word of its save; passed on as they are.
constexpr LONG CopyToScratchFlags = 0x2E0A;
constexpr LONG CopyBackFlags = 0x1260E;
constexpr LONG ScratchSaveOptions = (LONG)0x80000800;
constexpr LONG StatusCodeSave = 5;
constexpr UINT SaveErrorStyle = MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION;

// The value a row gives to Apply: a modified row's value (FALSE when it
// has none), else an empty one.
BOOL RowValue(const PropertyDefinition& definition, VARIANT* value)
{
    if (!definition.Row || !definition.Row->Modified)
        return TRUE;
    return definition.Row->GetValue(value) != 0;
}

void MoveErrorReport(IItemObj* from, IItemObj* to)
{
    LvComPtr<IDispatch> Report;
    if (SUCCEEDED(from->get_ErrorReportObject(Report.Put())) && Report)
        to->put_ErrorReportObject(Report.Get());
}

}  // namespace

HRESULT CLvPropsCtrl::SaveToServer()
{
    LONG Saved = 0;
    BOOL Failed = FALSE;
    for (const LvComPtr<IItemObj>& Item : m_items) {
        LvComPtr<IItemObj> Scratch;
        LV_RETURN_IF_FAILED(
            CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Scratch.PutVoid()));
        LONG Result = 0;
        Item->CopyTo(Scratch.Get(), CopyToScratchFlags, &Result);
        LvBstr Handle;
        if (FAILED(Item->get_Handle(Handle.Put())) || Handle.Get() == NULL)
            Handle.Assign(u"");
        Scratch->put_Handle(Handle.Get());
        LvComPtr<IDispatch> Parents;
        if (SUCCEEDED(Item->EnumObjects(1, Parents.Put())) && Parents)
            Scratch->AttachParents(Parents.Get(), &Result);
        LONG Type = 0;
        Item->get_TypeNum(&Type);
        ULONG CoreMask = 0, ClassMask = 0;
        int Modified = 0;
        // Only what the user changed is written: an untouched row would
        // blank the item's value of it on the server.
        for (PropertyDefinition* Definition : DefinitionsOfType(Type)) {
            if (!Definition->Row || !Definition->Row->Modified)
                continue;
            LvVariant Value;
            if (!RowValue(*Definition, &Value.Value))
                continue;
            Modified++;
            if (Definition->PropertyId == 0) {
                LvBstr Name(Definition->Name.c_str());
                if (Value.Value.vt & VT_ARRAY)
                    WriteMultiValuedCustomProp(Scratch.Get(), Name.Get(), Value.Value);
                else
                    Scratch->put_CustomProp(Name.Get(), Definition->TypeNumber, Value.Value);
                if (Value.Value.vt != VT_EMPTY)
                    CoreMask |= 0x1;
            } else if (Value.Value.vt != VT_EMPTY) {
                WriteCoreValue(Scratch.Get(), Value.Value, Definition->PropertyId);
                if (Definition->PropertyId & 0xF0000000)
                    ClassMask |= Definition->PropertyId;
                else
                    CoreMask |= Definition->PropertyId;
            }
        }
        if (Modified == 0)
            continue;
        BeginStatus(Scratch.Get(), PropsText(PropsTextStatusTitle).c_str(), StatusCodeSave,
                    PropsText(PropsTextSavingProps).c_str());
        Scratch->put_ExcludedCoreProps((LONG)~CoreMask);
        Scratch->put_ExcludedProps((LONG)((ClassMask & 0xF0000000) | (~ClassMask & 0x0FFFFFFF)));
        Scratch->put_Options(ScratchSaveOptions);
        BOOL Abort = FALSE;
        for (;;) {
            LONG Status = 0;
            if (Scratch->LVSaveProps(&Status) == S_OK) {
                Scratch->CopyTo(Item.Get(), CopyBackFlags, &Result);
                Saved++;
                break;
            }
            int Answer = MessageBoxW(MessageOwner(), PropsText(PropsTextSaveError).c_str(), NULL, SaveErrorStyle);
            if (Answer == IDRETRY)
                continue;
            MoveErrorReport(Scratch.Get(), Item.Get());
            Failed = TRUE;
            Abort = Answer == IDABORT;
            break;
        }
        EndStatus();
        if (Abort)
            break;
    }
    // A save that failed keeps every edit and is not reported as applied,
    // so that the host stays open with them.
    if (Failed)
        return E_FAIL;
    ClearModifiedFlags();
    return Saved > 0 ? S_OK : S_FALSE;
}

HRESULT CLvPropsCtrl::StoreIntoItems()
{
    for (const LvComPtr<IItemObj>& Item : m_items) {
        LONG Type = 0;
        Item->get_TypeNum(&Type);
        for (PropertyDefinition* Definition : DefinitionsOfType(Type)) {
            // Each item has its own rows here: another item's would blank
            // what was entered for this one.
            if (Definition->EntryItem != NULL && Definition->EntryItem != Item.Get())
                continue;
            LvVariant Value;
            if (!RowValue(*Definition, &Value.Value))
                continue;
            if (Definition->PropertyId == 0) {
                LvBstr Name(Definition->Name.c_str());
                Item->put_CustomProp(Name.Get(), Definition->TypeNumber, Value.Value);
            } else if (Value.Value.vt != VT_EMPTY) {
                WriteCoreValue(Item.Get(), Value.Value, Definition->PropertyId);
            }
        }
    }
    return S_OK;
}

HRESULT CLvPropsCtrl::BeginStatus(IItemObj* item, const WCHAR* title, LONG code, const WCHAR* text)
{
    EndStatus();
    m_statusItem.Assign(item);
    LONG GatewayMode = 0;
    item->get_LVGatewayMode(&GatewayMode);
    if (!(GatewayMode & 0x1)) {
        LvComPtr<IDispatch> Status;
        LV_RETURN_IF_FAILED(
            CoCreateInstance(CLSID_StatusObj, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Status.PutVoid()));
        LvVariant Title;
        Title.Value.vt = VT_BSTR;
        Title.Value.bstrVal = SysAllocString(title != NULL ? title : u"");
        Dispatch_PutProperty(Status.Get(), u"Title", Title.Value);
        LvVariant Parent;
        Parent.Value.vt = VT_I4;
        Parent.Value.lVal = (LONG)(LONG_PTR)GetActiveWindow();
        Dispatch_PutProperty(Status.Get(), u"ParentWindow", Parent.Value);
        Dispatch_CallByName(Status.Get(), u"ShowDialog", DISPATCH_METHOD, {}, NULL);
        item->put_StatusObject(Status.Get());
        m_statusObject = Status;
        return S_OK;
    }
    LvComPtr<ILvAcessStatusUISite> Site;
    LvComPtr<IUnknown> Ui;
    LvComPtr<ILvAcessStatusUI> StatusUi;
    LV_RETURN_IF_FAILED(item->QueryInterface(IID_ILvAcessStatusUISite, Site.PutVoid()));
    if (SUCCEEDED(Site->GetStatusUI(Ui.Put())) && Ui &&
        SUCCEEDED(Ui->QueryInterface(IID_ILvAcessStatusUI, StatusUi.PutVoid())))
        StatusUi->OnStatus(code, text);
    return S_OK;
}

void CLvPropsCtrl::EndStatus()
{
    if (m_statusObject) {
        Dispatch_CallByName(m_statusObject.Get(), u"HideDialog", DISPATCH_METHOD, {}, NULL);
        m_statusObject.Reset();
    }
    if (!m_statusItem)
        return;
    LvComPtr<ILvAcessStatusUISite> Site;
    LvComPtr<IUnknown> Ui;
    LvComPtr<ILvAcessStatusUI> StatusUi;
    if (SUCCEEDED(m_statusItem->QueryInterface(IID_ILvAcessStatusUISite, Site.PutVoid())) &&
        SUCCEEDED(Site->GetStatusUI(Ui.Put())) && Ui &&
        SUCCEEDED(Ui->QueryInterface(IID_ILvAcessStatusUI, StatusUi.PutVoid())))
        StatusUi->OnStatus(0, NULL);
    m_statusItem->put_StatusObject(NULL);
    m_statusItem.Reset();
}
