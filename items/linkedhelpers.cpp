// The create and property-save helpers, and the helpers of documents whose
// parts are documents of their own.
#include "items/itempropsets.h"
#include "items/itemversion.h"
#include "items/linkedhelpers.h"
#include "items/compoundhelpers.h"
#include "items/enumobj.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemlock.h"

#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/wstring.h"
#include "support/xmltext.h"

#include <string>

namespace {

// Bits of the item's m_options. OptPreProcess runs the preprocessor in an upload; in a creation it
// keeps the source object list out of the description.
constexpr DWORD OptPreProcess = 0x10000000;
constexpr DWORD OptSourceObjects = 0x1000000;
// Compared with what GetServerVersion returns. An item bound to no server counts as 0x30000, which
// is below this, so its mail-client properties are held back.
constexpr DWORD MailClientServer = 0x50000;
constexpr LONG CoreClientProps = 1;
const WCHAR PreProcessor[] = u"LVClient LvTaskPreprocessorProgID";

// Results of the link save: a failure to write the links stops the step.
HRESULT SaveLinks(CItemObj* item, bool numbered, LONG* status)
{
    if (FAILED(item->SaveLinkClientProps(numbered))) {
        *status = LVOSTR_E_UPDATELINKS;
        // S_FALSE tells the caller that the step stopped and that the reason is in *status; a
        // failed HRESULT stands for itself.
        return S_FALSE;
    }
    return S_OK;
}

// The text as it may stand in markup; false when memory is short.
bool Escaped(const std::u16string& text, std::u16string& out)
{
    WString Made;
    if (!XmlText_AppendEscaped(Made, text.c_str()))
        return false;
    out = Made.IsEmpty() ? u"" : Made.GetText();
    return true;
}

// "S_OK" as the helper family reads a slot's answer.
HRESULT Stop(HRESULT hr) { return hr == S_OK ? S_OK : (FAILED(hr) ? hr : S_FALSE); }

}  // namespace

LvHeldBackProps::~LvHeldBackProps()
{
    if (m_saved != NULL)
        GlobalFree(m_saved);
}

HRESULT LvHeldBackProps::HoldBack(CItemObj* item, bool versionTest)
{
    // A second call starts afresh: the copy of an earlier one is freed and the count reset, so
    // Present() never speaks of old properties.
    if (m_saved != NULL)
        GlobalFree(m_saved);
    m_saved = NULL;
    m_count = 0;
    if (versionTest && GetServerVersion(item) >= MailClientServer)
        return S_OK;
    // The copy has to be made before the removal, which edits the item's record in place;
    // afterwards the properties would be nowhere left to send.
    HRESULT Hr = LvxInfo_Copy(item->m_infoBlock, &m_saved);
    if (FAILED(Hr)) {
        m_saved = NULL;
        return Hr;
    }
    // A negative answer reports a failure. It counts as nothing held, so the copy is dropped below
    // like after an answer of 0, but the call then returns E_OUTOFMEMORY.
    int Removed = LvRemoveMailClientProps(item);
    m_count = Removed > 0 ? Removed : 0;
    if (m_count == 0) {
        GlobalFree(m_saved);
        m_saved = NULL;
    }
    return Removed < 0 ? E_OUTOFMEMORY : S_OK;
}

HRESULT LvHeldBackProps::MakeItem(CItemObj* item, CItemObj** out)
{
    *out = NULL;
    return Present() ? LvHeldBackItem(item, m_saved, true, out) : S_FALSE;
}

HRESULT LvHeldBackProps::Send(CItemObj* item, IGatewayHandler* gateway, CItemObj* held, LONG* status)
{
    // The request can fail in two ways, by its HRESULT or by a status other than 0 from the
    // server. Only when both are good does the new object stay.
    HRESULT Hr = gateway->SetProps(CoreClientProps, 0, static_cast<IItemObj*>(held), status);
    if (SUCCEEDED(Hr) && *status == 0)
        return S_OK;
    // A new object without its mail-client properties is not what was asked.
    LvDeleteCreated(gateway, item);
    return FAILED(Hr) ? Hr : S_FALSE;
}

HRESULT LvHeldBackProps::SendHeldBack(IGatewayHandler* gateway, CItemObj* item, LONG* status)
{
    LvComPtr<CItemObj> Held;
    HRESULT Hr = MakeItem(item, Held.Put());
    // S_FALSE from MakeItem means that nothing was held back. It becomes S_OK, so the helper's
    // step counts as done without a second request.
    if (Hr != S_OK)
        return FAILED(Hr) ? Hr : S_OK;
    return Send(item, gateway, Held.Get(), status);
}

HRESULT CreateHelperV4::PreProcess(LONG* status)
{
    *status = 0;
    m_held.HoldBack(m_item, true);
    return S_OK;
}

// The creation itself went out without the mail-client properties; this second request stores them
// on the new object. With nothing held back no request is made.
HRESULT CreateHelperV4::PostProcess(LONG, LONG, LONG* status) { return m_held.SendHeldBack(m_gateway, m_item, status); }

HRESULT LinkedFileCreateHelper::PreProcess(LONG* status)
{
    *status = 0;
    HRESULT Hr = m_item->FindCompoundPart(status);
    if (Hr != S_OK)
        return Stop(Hr);
    // Set only once the part search has succeeded; CheckPreprocess reads it to decide whether the
    // upload check applies at all.
    m_flag = 1;
    return UploadHelper::PreProcess(status);
}

HRESULT LinkedFileCreateHelper::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    // The source objects come first: if they can't be resolved, the general closing step of the
    // upload is not run.
    HRESULT Hr = m_item->ResolveSourceObjects(status);
    if (Hr != S_OK)
        return Stop(Hr);
    return UploadHelper::PostProcess(coreMask, propMask, status);
}

HRESULT LinkedFileCreateHelper::CheckPreprocess(LONG* status)
{
    // After a PreProcess that stopped at the part search the flag is still 0. The upload check is
    // then skipped, and just the links are saved.
    if (m_flag && UploadHelper::CheckPreprocess(status) != S_OK)
        return S_FALSE;
    m_linkPropsSaved = true;
    return m_item->SaveLinkClientProps(false);
}

HRESULT LinkedFileCreateHelperV4::PreProcess(LONG* status)
{
    // Done before the inherited step, which therefore already works on the record without these
    // properties.
    m_held.HoldBack(m_item, true);
    HRESULT Hr = LinkedFileCreateHelper::PreProcess(status);
    // The list is added only after a successful step, with the source objects option set and the
    // preprocessor option clear: options of 0x1000000 add it, 0x11000000 do not.
    if (Hr == S_OK && (m_item->m_options & OptSourceObjects) && !(m_item->m_options & OptPreProcess))
        LvAddSourceObjectList(m_item);
    return Hr;
}

HRESULT LinkedFileCreateHelperV4::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    HRESULT Hr = m_item->ResolveSourceObjects(status);
    if (Hr == S_OK)
        Hr = UploadHelper::PostProcess(coreMask, propMask, status);
    if (FAILED(Hr))
        return Hr;
    return m_held.SendHeldBack(m_gateway, m_item, status);
}

HRESULT LinkedFileSavePropsHelper::PreProcess(LONG* status)
{
    *status = 0;
    HRESULT Hr = m_item->FindCompoundPart(status);
    if (Hr != S_OK)
        return Stop(Hr);
    Hr = UploadHelper::PreProcess(status);
    // The links are saved even when the upload step did not answer S_OK. Its answer is returned
    // afterwards, unless the link save fails: then S_FALSE goes out with the link status. Links
    // that CheckPreprocess has saved are not written again.
    if (!m_linkPropsSaved && SaveLinks(m_item, true, status) != S_OK)
        return S_FALSE;
    return Hr;
}

HRESULT LinkedFileSavePropsHelper::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    HRESULT Hr = m_item->ResolveSourceObjects(status);
    if (Hr != S_OK)
        return Stop(Hr);
    return UploadHelper::PostProcess(coreMask, propMask, status);
}

HRESULT LinkedFileSavePropsHelper::CheckPreprocess(LONG* status)
{
    if (UploadHelper::CheckPreprocess(status) != S_OK)
        return S_FALSE;
    // Tells a later PreProcess that the links were dealt with. It is set before the save, so it
    // stands even if the save fails, and that failure is this call's own result.
    m_linkPropsSaved = true;
    return m_item->SaveLinkClientProps(false);
}

LinkedFileUploadHelper::~LinkedFileUploadHelper()
{
    // The list is still here only if PostProcess did not run after PreProcess had taken it;
    // otherwise the member is NULL.
    if (m_heldChildren != NULL)
        m_heldChildren->Release();
}

HRESULT LinkedFileUploadHelper::PreProcess(LONG* status)
{
    *status = 0;
    ShowProgress(HelperTextScanning, 10, 40);
    if (m_item->m_options & OptPreProcess) {
        HRESULT Hr = RunProcessor(PreProcessor, status);
        // The preprocessor may stop without an error to show. That answer counts as success and
        // its status is cleared below, as is the one for a missing plugin. Other stops return at
        // once with their status kept.
        if (Hr == S_FALSE && *status == HelperStopQuietly)
            Hr = S_OK;
        if (Hr != S_OK)
            return Hr;
        if (*status == HelperNoPlugin || *status == HelperStopQuietly)
            *status = 0;
        // An item that has a handle after the preprocessor ran is handled as kind 4, so
        // PostProcess sends its properties in a request of their own.
        if (m_kind == 3 && LvItemNumber(m_item, &CItemObj::get_HandleNum) != 0)
            m_kind = 4;
    }
    HRESULT Hr = m_item->FindCompoundPart(status);
    if (Hr != S_OK)
        return Stop(Hr);
    ShowProgress(HelperTextConverting, 40, 50);
    Hr = UploadHelper::PreProcess(status);
    if (Hr != S_OK)
        return Hr;
    if (!m_linkPropsSaved && SaveLinks(m_item, false, status) != S_OK)
        return S_FALSE;
    // Taken last, when nothing can stop this step any more. PostProcess moves the list back into
    // the item, and the destructor releases it if that never happens.
    if (m_item->GetContentsOwnerList() != NULL)
        m_heldChildren = m_item->TakeContainerFlag();
    return S_OK;
}

HRESULT LinkedFileUploadHelper::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    ShowProgress(HelperTextUpdating, 90, 100);
    if (m_heldChildren != NULL) {
        // The member is cleared before the list is handed over, so the destructor can't release
        // the same list again.
        IUnknown* Taken = m_heldChildren;
        m_heldChildren = NULL;
        CEnumObj::MoveList(m_item->m_childList, Taken, m_item);
    }
    if (m_kind == 4) {
        LONG Mask = (LONG)GetCorePropMask(m_item, false);
        if (LvxInfo_HasNamedProp(m_item->m_infoBlock, u"clientFileLink") == 0)
            Mask |= 0x1;
        // Types 4, 11 and 12 are sent as type 3. The header is changed for the length of the
        // request only and put back before the result is looked at, so an item of type 11 is 11
        // again even after a failure.
        DWORD Type = GetHeader(m_item, LvxAtClass, 2);
        bool Renamed = Type == 4 || Type == 11 || Type == 12;
        if (Renamed)
            PutHeader(m_item, LvxAtClass, 2, 3);
        HRESULT Hr = m_gateway->SetProps(Mask, 0, static_cast<IItemObj*>(m_item), status);
        if (Renamed)
            PutHeader(m_item, LvxAtClass, 2, Type);
        if (FAILED(Hr) || *status != 0)
            return FAILED(Hr) ? Hr : S_FALSE;
    }
    HRESULT Hr = m_item->ResolveSourceObjects(status);
    if (Hr != S_OK)
        return Stop(Hr);
    return UploadHelper::PostProcess(coreMask, propMask, status);
}

HRESULT LinkedFileUploadHelper::CheckPreprocess(LONG* status)
{
    if (UploadHelper::CheckPreprocess(status) != S_OK)
        return S_FALSE;
    m_linkPropsSaved = true;
    return m_item->SaveLinkClientProps(false);
}

HRESULT LvAddSourceObjectList(CItemObj* item)
{
    CEnumObj* Parts = item->GetContentsOwnerList();
    // Without a live part the description is not touched, not even by the rule.
    if (Parts == NULL || Parts->FirstLive() == NULL)
        return S_FALSE;
    WString Text;
    GetStringProp(item, ItemPropDescription, Text);
    // The list is appended to the description the item already has. It is stored only after the
    // loop, so running out of memory on a part leaves the old description whole.
    std::u16string List = Text.IsEmpty() ? u"" : Text.GetText();
    bool First = true;
    LvItemLockHolder Lock;
    for (CItemObj* Part = Parts->FirstLive(); Part != NULL; Part = Parts->NextLive(Part)) {
        if (First)
            List += u"<HR>";
        First = false;
        std::u16string Handle = LvItemText(Part, &CItemObj::get_Handle);
        std::u16string Url = LvItemText(Part, &CItemObj::get_URL);
        WString Title;
        GetStringProp(Part, ItemPropTitle, Title);
        // A part without a title is shown by its handle.
        std::u16string Shown = Title.IsEmpty() ? Handle : std::u16string(Title.GetText());
        // Names and addresses come from the server and the user: as text,
        // never as markup of the description.
        std::u16string SafeHandle, SafeUrl, SafeShown;
        if (!Escaped(Handle, SafeHandle) || !Escaped(Url, SafeUrl) || !Escaped(Shown, SafeShown))
            return E_OUTOFMEMORY;
        // The visible text is the address, a slash and the display name: a part at address U
        // titled T reads "U/T" and links to U.
        List += u"<A NAME=LVClientSourceObject_" + SafeHandle + u" HREF=\"" + SafeUrl + u"\">" + SafeUrl + u"/" +
                SafeShown + u"</A><P>\r\n";
    }
    return PutStringProp(item, List.c_str(), ItemPropDescription);
}
