// The download helper of a mail message: its stored parts become local
// files in the Cache folder; a message without a native message part is
// made into a message file by the outside mail converter.
#include "items/downloadhelpers.h"
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemtexts.h"
#include "items/tempfiles.h"

#include "gateway/objects/mailconverter.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"
#include "support/wstring.h"
#include "win32/win32window.h"

#include <string>

namespace {
constexpr DWORD OptAutoDelete = 0x1;
constexpr DWORD ModeSilentErrors = 0x10000;
constexpr LONG ConvertToFile = 256;
// The core property of a message's parts, and the child list rebuilt from it.
constexpr LONG MailTree = 0x8000 | 0x20;
constexpr LONG RebuiltParts = 0x100000E;
const WCHAR AlternateLibKey[] = u"Software\\Pelam\\Lumavault Client\\SDK\\AlternateLib";

// The converter's class: the machine's alternate ProgID, else the
// converter's own.
bool ConverterClass(CLSID* out)
{
    RegistryKey Key(HKEY_LOCAL_MACHINE, AlternateLibKey);
    WCHAR ProgId[128] = {};
    if (Key.Open(KEY_READ) == ERROR_SUCCESS && Key.QueryString(u"MsgCreator.ProgId", 128, ProgId) == ERROR_SUCCESS &&
        ProgId[0] != 0 && SUCCEEDED(CLSIDFromProgID(ProgId, out)))
        return true;
    return SUCCEEDED(CLSIDFromProgID(MailConverter_ProgId, out));
}

std::u16string AttachType(CItemObj* part)
{
    const WCHAR* Type = NULL;
    if (LvxInfo_GetString(part->m_infoBlock, u"LVXAttrib MailAttachType", &Type) != S_OK || Type == NULL)
        return u"";
    return Type;
}
}  // namespace

HRESULT MailMessageDownloadHelper::ConverterMissing(LONG* status)
{
    if (!(m_item->m_gatewayMode & ModeSilentErrors)) {
        WString Text, Caption;
        Text.LoadModuleResourceText(ItemTextNoMailConverter);
        Caption.LoadModuleResourceText(ItemCaptionDownload);
        MessageBoxW(NULL, Text.IsEmpty() ? u"" : Text.GetText(), Caption.IsEmpty() ? u"" : Caption.GetText(),
                    MB_OK | MB_ICONWARNING);
    }
    *status = LVOSTR_E_PLUGIN;
    return S_FALSE;
}

HRESULT MailMessageDownloadHelper::PreProcess(LONG* status)
{
    *status = 0;
    if (m_item->m_childList == NULL) {
        // The message's tree of parts read into a copy, whose parts become
        // the message's child list; the message's own properties stay.
        LvComPtr<CItemObj> Probe;
        Probe.Attach(new CItemObj);
        LONG Copied = 0;
        HRESULT Hr = m_item->CopyTo(static_cast<IItemObj*>(Probe.Get()), 0, &Copied);
        CopyServerBinding(m_item, static_cast<IItemObj*>(Probe.Get()));
        if (SUCCEEDED(Hr)) {
            BeginGatewayRequest(m_gateway, m_item);
            Hr = LvGuardedRequest(status, [&]() {
                return m_gateway->GetProps(MailTree, 0, static_cast<IItemObj*>(Probe.Get()), status);
            });
            EndGatewayRequest(m_item, m_gateway);
        }
        {
            LvComPtr<IDispatch> Parts;
            if (SUCCEEDED(Hr) && *status == 0)
                Hr = Probe->EnumObjects(RebuiltParts, Parts.Put());
        }
        if (SUCCEEDED(Hr) && *status == 0)
            CEnumObj::MoveList(m_item->m_childList, Probe->m_childList, m_item);
        Probe.Reset();
        if (FAILED(Hr) || *status != 0) {
            if (*status == 0)
                *status = LVOSTR_E_FAIL;
            return FAILED(Hr) ? Hr : S_FALSE;
        }
    }
    m_nativeParts = m_otherParts = 0;
    CEnumObj* Parts = CEnumObj::FromList(m_item->m_childList);
    for (CItemObj* Part = Parts != NULL ? Parts->FirstLive() : NULL; Part != NULL; Part = Parts->NextLive(Part)) {
        std::u16string Type = AttachType(Part);
        if (Type.empty())
            continue;
        if (_wcsicmp(Type.c_str(), u"nativemessage") == 0)
            m_nativeParts++;
        else
            m_otherParts++;
        // A part named by the server alone goes to a file of the Cache
        // folder, which goes again with the part.
        std::u16string Local = LvLocalFileOf(Part);
        if (Local.find_first_of(u"\\/") != std::u16string::npos)
            continue;
        WCHAR Temporary[TempNameChars];
        std::u16string Suffix = u"_" + LvCacheComponent(Local.empty() ? u"part" : Local);
        if (LvNewUniqueTempName(Temporary, Suffix.c_str()) == 0) {
            *status = LVOSTR_E_CREATEFILE;
            return S_FALSE;
        }
        PutStringProp(Part, Temporary, ItemPropName);
        Part->m_options |= OptAutoDelete;
    }
    if (m_nativeParts == 0 && !ConverterClass(&m_converter))
        return ConverterMissing(status);
    return S_OK;
}

HRESULT MailMessageDownloadHelper::PostProcess(LONG* status)
{
    *status = 0;
    if (m_nativeParts != 0)
        return S_OK;
    LvComPtr<ILvMapiPropParser> Converter;
    if (FAILED(CoCreateInstance(m_converter, NULL, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                IID_ILvMapiPropParser, Converter.PutVoid())) ||
        !Converter)
        return ConverterMissing(status);
    LONG Opened = 0;
    HRESULT Hr = Converter->Open(0, &Opened);
    if (SUCCEEDED(Hr)) {
        LvVariant Path;
        VARIANT Flags;
        VariantInit(&Flags);
        Path.Get()->vt = VT_BSTR;
        m_item->get_Name(&Path.Get()->bstrVal);
        Flags.vt = VT_I4;
        Flags.lVal = ConvertToFile;
        LONG Result = 0;
        Hr = Converter->Convert(static_cast<IItemObj*>(m_item), *Path.Get(), Flags, &Result);
        Path.Reset();
        Converter->Close();
        *status = Result;
    }
    Converter.Reset();
    if (FAILED(Hr))
        return Hr;
    return *status != 0 ? S_FALSE : S_OK;
}
