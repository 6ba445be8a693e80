// The upload helper's base steps, the plug-ins that item properties name,
// and the choice of a helper for an upload or a property save.
#include "uploadhelper.h"
#include "itemfields.h"
#include "enumobj.h"
#include "htmllinks.h"
#include "itemfind.h"
#include "streamonfile.h"
#include "taskprocessor.h"

#include "support/regkey.h"
#include "support/lvxinfoblock.h"
#include "support/wstring.h"

#include <string>

const WCHAR LvAllowedProcessorsKey[] = u"Software\\Pelam\\Lumavault Client\\SDK\\AllowedProcessors";

namespace {
constexpr DWORD OptStreamKept = 0x1;
constexpr DWORD OptVersionLimit = 0x20000;
constexpr DWORD OptPostProcess = 0x80000;
constexpr DWORD OptSaveAcl = 0x800000;
constexpr DWORD OptPreProcess = 0x10000000;
constexpr DWORD OptStreamOpenedHere = 0x20000000;
// Options a plain helper is made for.
constexpr DWORD OptHelperWanted = 0x10880000;
constexpr DWORD OptContentsList = 0x2000;
constexpr DWORD OptOwnerList = 0x4000;
constexpr LONG CoreForVersion = 0x10001;

const WCHAR PreProcessor[] = u"LVClient LvTaskPreprocessorProgID";
const WCHAR PostProcessor[] = u"LVClient LvTaskPostprocessorProgID";

// Whether the machine's allow-list names the ProgID.
bool IsAllowedProcessor(const WCHAR* progId)
{
    RegistryKey Key(HKEY_LOCAL_MACHINE, LvAllowedProcessorsKey);
    if (Key.Open(KEY_READ) != ERROR_SUCCESS)
        return false;
    DWORD Count = Key.QueryDword(u"Count", 0);
    for (DWORD At = 0; At < Count && At < 1024; At++) {
        WString Name;
        Name.Format(u"Item-%u", At);
        WCHAR Value[256];
        if (Key.QueryString(Name.GetText(), 256, Value) == ERROR_SUCCESS && _wcsicmp(Value, progId) == 0)
            return true;
    }
    return false;
}

// Whether the item holds content to send: a content file or a stream.
bool HasContent(CItemObj* item) { return !item->m_contentsPath.IsEmpty() || item->m_contentsObject != NULL; }
}  // namespace

HRESULT LvRunTaskProcessor(CItemObj* item, const WCHAR* property, LONG compound, LONG pass, LONG* status)
{
    VARIANT Name;
    VariantInit(&Name);
    Name.vt = VT_BSTR;
    Name.bstrVal = SysAllocString(property);
    VARIANT Value;
    VariantInit(&Value);
    HRESULT Hr = item->get_Prop(Name, &Value);
    if (FAILED(Hr) || Value.vt == VT_EMPTY) {
        VariantClear(&Name);
        VariantClear(&Value);
        *status = HelperNoPlugin;
        return S_OK;
    }
    if (Value.vt != VT_BSTR) {
        VariantClear(&Name);
        VariantClear(&Value);
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    // A ProgID in an item's properties comes with the server's data: only
    // the machine's own list may let it create code.
    if (!IsAllowedProcessor(Value.bstrVal)) {
        WString Line;
        Line.Format(u"Item library: plug-in \"%s\" of \"%s\" is not allowed; skipped\n", Value.bstrVal, property);
        OutputDebugStringW(Line.GetText());
        VariantClear(&Name);
        VariantClear(&Value);
        *status = HelperNoPlugin;
        return S_OK;
    }
    CLSID Class;
    Hr = CLSIDFromProgID(Value.bstrVal, &Class);
    VariantClear(&Value);
    if (FAILED(Hr)) {
        VariantClear(&Name);
        *status = LVOSTR_E_PLUGIN;
        return S_FALSE;
    }
    ILvTaskProcessorExtension* Plugin = NULL;
    Hr = CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_ILvTaskProcessorExtension, (void**)&Plugin);
    if (FAILED(Hr) || Plugin == NULL) {
        VariantClear(&Name);
        *status = LVOSTR_E_PLUGIN;
        return FAILED(Hr) ? Hr : E_FAIL;
    }
    // Gone from the item, so that the plug-in's own run does not find it.
    item->put_Prop(Name, Value);
    VariantClear(&Name);
    *status = 0;
    Hr = Plugin->Init(static_cast<IItemObj*>(item), compound, status);
    if (SUCCEEDED(Hr) && *status == 0) {
        VARIANT Options;
        VariantInit(&Options);
        Options.vt = VT_I4;
        Options.lVal = pass;
        Hr = Plugin->Run(Options, status);
    }
    Plugin->Release();
    if (FAILED(Hr))
        return Hr;
    return *status != 0 && *status != HelperNoPlugin ? S_FALSE : S_OK;
}

UploadHelper::UploadHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind)
    : m_item(item), m_gateway(gateway), m_kind(kind), m_savedKeepAlive(0), m_keepAliveSaved(false), m_pass(0)
{
    if (m_kind == 0)
        m_kind = (LONG)CItemObj::GetHeader(item, LvxAtClass, 2);
    LvHeld<IGatewaySettings> Settings;
    if (SUCCEEDED(gateway->get_GatewaySettings(&Settings.P)) && Settings.P != NULL) {
        m_keepAliveSaved = SUCCEEDED(Settings.P->get_CanKeepAlive(&m_savedKeepAlive));
        Settings.P->put_CanKeepAlive(1);
    }
}

UploadHelper::~UploadHelper()
{
    if (!m_keepAliveSaved || m_savedKeepAlive != 0)
        return;
    LvHeld<IGatewaySettings> Settings;
    if (SUCCEEDED(m_gateway->get_GatewaySettings(&Settings.P)) && Settings.P != NULL)
        Settings.P->put_CanKeepAlive(0);
}

HRESULT UploadHelper::RunProcessor(const WCHAR* property, LONG* status)
{
    return LvRunTaskProcessor(m_item, property, IsCompound(), m_pass, status);
}

HRESULT UploadHelper::PreProcess(LONG* status)
{
    *status = 0;
    if (LvItemNumber(m_item, &CItemObj::get_HandleNum) != 0 && m_kind == 4 && (m_item->m_options & OptVersionLimit)) {
        HRESULT Hr = CItemObj::EnsureVersionLimit(m_item, m_gateway, status);
        if (Hr != S_OK)
            return Hr;
    }
    bool Keep = true;
    if (!m_item->m_contentsPath.IsEmpty()) {
        if (m_item->m_contentsObject != NULL) {
            m_item->m_contentsObject->Release();
            m_item->m_contentsObject = NULL;
        }
        auto* File = new (std::nothrow) items::CStreamOnFile();
        if (File == NULL || FAILED(File->Open(m_item->m_contentsPath.Get(), items::StreamFileRead))) {
            if (File != NULL)
                File->Release();
            *status = LVOSTR_E_OPENFILE;
            return S_FALSE;
        }
        m_item->m_contentsObject = static_cast<IStream*>(File);
        Keep = (m_item->m_options & OptStreamKept) != 0;
        if (!Keep)
            m_item->m_options |= OptStreamOpenedHere;
    }
    if (m_item->m_contentsObject != NULL)
        return CheckPreprocess(status);
    if (m_item->m_options & OptPreProcess) {
        HRESULT Hr = RunProcessor(PreProcessor, status);
        if (*status == HelperNoPlugin)
            *status = 0;
        return Hr;
    }
    return S_OK;
}

HRESULT UploadHelper::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    HRESULT Hr = S_OK;
    if (m_item->m_options & OptSaveAcl) {
        Hr = CItemObj::GetAclMask(m_gateway, m_item, status);
        m_item->m_options &= ~OptSaveAcl;
    }
    if (m_kind == 4 && (coreMask & CoreForVersion) != 0)
        Hr = m_gateway->SetProps(coreMask & CoreForVersion, 0, static_cast<IItemObj*>(m_item), status);
    if (m_item->m_options & OptPostProcess) {
        Hr = RunProcessor(PostProcessor, status);
        if (*status == HelperNoPlugin)
            *status = 0;
    }
    return Hr;
}

HRESULT UploadHelper::CheckPreprocess(LONG* status)
{
    if (!(m_item->m_options & OptPreProcess))
        return S_OK;
    HRESULT Hr = RunProcessor(PreProcessor, status);
    if (Hr != S_OK || *status != HelperNoPlugin)
        return Hr;
    // Without a plug-in the page's links to its parts are rewritten.
    *status = 0;
    CItemObj* Owner = m_item->GetContentsOwner();
    CEnumObj* Parts = Owner != NULL ? CEnumObj::FromList(Owner->m_childList) : NULL;
    return Parts != NULL ? LvCollectHtmlLinks(m_item, Parts, status) : S_OK;
}

HRESULT LvChooseUploadHelper(CItemObj* item, IGatewayHandler* gateway, LONG kind, UploadHelper** helper, LONG* status)
{
    *helper = NULL;
    if (kind != 3 && kind != 4)
        return kind == 19 ? E_NOTIMPL : S_OK;
    // Compound and linked documents come with the compound helpers.
    if (item->m_options & (OptContentsList | OptOwnerList)) {
        CItemObj* First = (item->m_options & OptContentsList) ? item->GetFirstContentsItem() : NULL;
        if (First != NULL && !CItemObj::IsEmptyItem(First))
            return E_NOTIMPL;
    }
    if (HasContent(item) || (kind == 4 && (item->m_options & OptVersionLimit)) || (item->m_options & OptHelperWanted))
        *helper = new UploadHelper(gateway, item, kind);
    return S_OK;
}

HRESULT LvChoosePropertySaveHelper(CItemObj* item, IGatewayHandler* gateway, UploadHelper** helper, LONG* status)
{
    *helper = NULL;
    DWORD Type = CItemObj::GetHeader(item, LvxAtClass, 2);
    if (Type != 8 && Type != 10)
        return S_OK;
    if (HasContent(item) || (item->m_options & OptSaveAcl))
        *helper = new UploadHelper(gateway, item, 0);
    return S_OK;
}
