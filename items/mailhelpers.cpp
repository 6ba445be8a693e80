// The mail message helpers of a creation and an upload and the text of a
// message body.
#include "items/itemcustom.h"
#include "items/itemversion.h"
#include "items/mailhelpers.h"
#include "items/compoundhelpers.h"
#include "items/enumobj.h"
#include "items/itemfields.h"
#include "items/itemfind.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <atomic>
#include <string>

namespace {
constexpr DWORD OptPreProcess = 0x10000000;
constexpr DWORD PartVersionsServer = 0x40002;
constexpr size_t MimeTypeChars = 80;
const WCHAR Utf8Html[] = u"text/html; charset=UTF-8";

// 0 while not read; the value with bit 16 set once read.
std::atomic<DWORD> Replacement{0};

// The VARIANT only borrows the text and is never cleared here, so the caller still owns the BSTR
// and frees it.
HRESULT PutText(CItemObj* item, const WCHAR* name, DWORD type, BSTR text)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_BSTR;
    Value.bstrVal = text;
    return PutCustomProp(item, 0, type, name, &Value);
}

LvComPtr<IStream> ContentStream(CItemObj* item)
{
    LvComPtr<IStream> Stream;
    // A message without contents, or whose contents offer no IStream, gives a null pointer;
    // TakeBody takes that as nothing to read and returns S_OK.
    if (item->m_contentsObject != NULL)
        item->m_contentsObject->QueryInterface(IID_IStream, Stream.PutVoid());
    return Stream;
}

// The message's type as "contentType" when it has none.
void TakeContentType(CItemObj* item)
{
    if (!LvCustomText(item, u"contentType").empty())
        return;
    LvBstr Type;
    if (SUCCEEDED(item->get_MimeType(Type.Put())) && SysStringLen(Type.Get()) != 0) {
        // A type of 80 characters or more is cut by a zero at index 79, which leaves 79 characters
        // in front of it; a type of 79 stays whole.
        if (SysStringLen(Type.Get()) >= MimeTypeChars)
            Type.Get()[MimeTypeChars - 1] = 0;
        PutText(item, u"contentType", LvxTypeString, Type.Get());
    }
}

// The content stream's text as "body", its length as "size" and Length.
HRESULT TakeBody(CItemObj* item)
{
    LvComPtr<IStream> Stream = ContentStream(item);
    if (!Stream)
        return S_OK;
    LvBstr Body;
    HRESULT Hr;
    // The type is compared exactly, case included, and decides how the bytes are decoded, so
    // TakeContentType has to run before this method.
    if (LvCustomText(item, u"contentType") == Utf8Html) {
        Hr = LvReadUtf8StreamText(Stream.Get(), Body.Put());
    } else {
        WString Text;
        Hr = Text.ReadTextStream(Stream.Get());
        if (SUCCEEDED(Hr))
            Hr = Text.ToBstr(Body.Put());
    }
    Stream.Reset();
    // A body that could not be read is never sent as an empty one.
    LV_RETURN_IF_FAILED(Hr);
    LvReplaceControlCharacters(Body.Get(), LvMessageBodyReplacement());
    // Counted in UTF-16 units of the decoded text, not in bytes of the stream; the replacement
    // swaps one character for one and leaves the count alone.
    LONG Length = (LONG)SysStringLen(Body.Get());
    Hr = PutText(item, u"body", LvxTypeText, Body.Get());
    Body.Reset();
    VARIANT Size;
    VariantInit(&Size);
    Size.vt = VT_I4;
    Size.lVal = Length;
    if (SUCCEEDED(Hr))
        Hr = PutCustomProp(item, 0, LvxTypeInteger, u"size", &Size);
    if (SUCCEEDED(Hr))
        Hr = item->put_Length(Length);
    // Other success codes become S_OK, because MailMessageUploadHelper::PreProcess stops at
    // anything else.
    return FAILED(Hr) ? Hr : S_OK;
}
}  // namespace

HRESULT LvReadUtf8StreamText(IStream* stream, BSTR* text)
{
    *text = NULL;
    LARGE_INTEGER Zero = {};
    ULARGE_INTEGER End = {};
    HRESULT Hr = stream->Seek(Zero, STREAM_SEEK_END, &End);
    // Without the step back to the start, Read would begin at the end, get nothing and end in
    // E_FAIL.
    if (SUCCEEDED(Hr))
        Hr = stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (FAILED(Hr))
        return Hr;
    if (End.QuadPart >= 0xFFFFFFFFull)
        return E_INVALIDARG;
    ULONG Size = (ULONG)End.QuadPart;
    // GPTR zeroes the buffer, so the spare bytes end the text for Utf8_ToWide, which is given no
    // length.
    char* Bytes = (char*)GlobalAlloc(GPTR, (SIZE_T)Size + 2);
    if (Bytes == NULL)
        return E_OUTOFMEMORY;
    ULONG Read = 0;
    // An empty stream skips the read and becomes an empty BSTR, not an error.
    if (Size != 0 && (FAILED(stream->Read(Bytes, Size, &Read)) || Read != Size)) {
        GlobalFree(Bytes);
        return E_FAIL;
    }
    std::u16string Text = Utf8_ToWide(Bytes);
    GlobalFree(Bytes);
    *text = SysAllocStringLen(Text.data(), (UINT)Text.size());
    return *text != NULL ? S_OK : E_OUTOFMEMORY;
}

void LvReplaceControlCharacters(WCHAR* text, WCHAR replacement)
{
    // The fallback of 1 from LvMessageBodyReplacement is below 0x20 and so switches the
    // replacement off. With 0x2A, a 0x07 in the text turns into an asterisk.
    if (text == NULL || replacement < 0x20)
        return;
    for (WCHAR* At = text; *At != 0; At++)
        if (*At < 0x20 && *At != u'\t' && *At != u'\n' && *At != u'\r')
            *At = replacement;
}

WCHAR LvMessageBodyReplacement()
{
    // Bit 16 tells a cached value from the initial 0: 0x2A is stored as 0x1002A, and the cast to
    // WCHAR drops the mark again.
    DWORD Known = Replacement.load();
    if (Known & 0x10000)
        return (WCHAR)Known;
    LVClientRegistryKey Key(u"LVCMS");
    DWORD Value = 0;
    // The fallback of 1 is cached like a value that was read, so a key added later is not seen in
    // this process until the cache is reset.
    if (Key.Open(KEY_READ) != ERROR_SUCCESS || Key.QueryValue(u"MsgbodyCtrlCodeReplacement", &Value) != ERROR_SUCCESS)
        Value = 1;
    Value &= 0xFFFF;
    // A value of 0 is read again at the next use.
    if (Value != 0)
        Replacement.store(Value | 0x10000);
    return (WCHAR)Value;
}

void LvMessageBodyReplacement_Reset() { Replacement.store(0); }

HRESULT CreateHelperMailMessage::PreProcess(LONG* status)
{
    *status = 0;
    // m_held carries the held-back properties over to PostProcess, so one helper object has to
    // serve both calls.
    m_held.HoldBack(m_item, true);
    HRESULT Hr = LvOpenContentFile(m_item, status);
    if (Hr != S_OK)
        return Hr;
    TakeContentType(m_item);
    return m_item->m_contentsObject != NULL ? TakeBody(m_item) : S_OK;
}

HRESULT CreateHelperMailMessage::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    return m_held.SendHeldBack(m_gateway, m_item, status);
}

HRESULT MailMessageUploadHelper::PreProcess(LONG* status)
{
    *status = 0;
    HRESULT Hr = m_held.HoldBack(m_item, false);
    if (FAILED(Hr))
        return Hr;
    Hr = LvOpenContentFile(m_item, status);
    if (Hr != S_OK)
        return Hr;
    if (m_item->m_contentsObject != NULL) {
        // A message marked for pre-processing gets no "body" or "size" here; CheckPreprocess runs
        // instead, and its status reaches the caller even when it fails.
        if (m_item->m_options & OptPreProcess) {
            LONG Checked = 0;
            Hr = CheckPreprocess(&Checked);
            *status = Checked;
            if (FAILED(Hr))
                return Hr;
            TakeContentType(m_item);
        } else {
            TakeContentType(m_item);
            if ((Hr = TakeBody(m_item)) != S_OK)
                return Hr;
        }
    }
    CEnumObj* Parts = CEnumObj::FromList(m_item->m_childList);
    // Parts sent to a server below 0x40002 are left alone. The results of PutText are not looked
    // at, so a part that refuses the property does not stop the upload.
    if (Parts != NULL && GetServerVersion(m_item) >= PartVersionsServer) {
        LvBstr No(u"0");
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, No.Get());
        for (CItemObj* Part = Parts->FirstLive(); Part != NULL; Part = Parts->NextLive(Part))
            PutText(Part, u"canAddVersions", LvxTypeMenu, No.Get());
        No.Reset();
    }
    return S_OK;
}

HRESULT MailMessageUploadHelper::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    if (!m_held.Present())
        return S_OK;
    LvComPtr<CItemObj> Held;
    LV_RETURN_IF_FAILED(m_held.MakeItem(m_item, Held.Put()));
    LONG Step = 0;
    HRESULT Hr = LvOpenContentFile(m_item, &Step);
    if (Hr != S_OK) {
        Held.Reset();
        *status = Step;
        return Hr;
    }
    if (m_item->m_contentsObject != NULL) {
        // A pre-processor's second pass reaches the held-back properties
        // through the referrer.
        m_pass = 1;
        // The referrer and m_pass hold for this one CheckPreprocess call; both are put back before
        // the held-back properties are sent and Held is released.
        m_item->put_ReferrerItemObject(static_cast<IItemObj*>(Held.Get()));
        LONG Checked = 0;
        CheckPreprocess(&Checked);
        m_item->put_ReferrerItemObject(NULL);
        m_pass = 0;
    }
    LONG Sent = 0;
    Hr = LvHeldBackProps::Send(m_item, m_gateway, Held.Get(), &Sent);
    *status = Sent;
    Held.Reset();
    return Hr;
}

