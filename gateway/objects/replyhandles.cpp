// The server response's reply checks: the handle a reply names, and the
// verification of lock replies by the content data.
#include "gateway/http/serverresponse.h"

#include "gateway/objects/lvobject.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/base/lvostatus.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"

#include <algorithm>
#include <cstring>

// Both outputs are written only on success; on failure the caller's values stay as they were.
int CServerResponse::TakeReplyHandle(int* type, int* number)
{
    CHttpMessageHeaderBuffer* Answer = ReceivedHeader();
    if (Answer == NULL || Answer->LvHandle.empty())
        return LVOSTR_E_FAIL;
    // The type starts at -1, so a handle text that yields no type is told apart from one that
    // yields type 0.
    int Type = -1;
    DWORD Number = Answer->GetLvHandle(&Type);
    if (Type < 0)
        return LVOSTR_E_FAIL;
    *type = Type;
    *number = (int)Number;
    return LVOSTR_SUCCESS;
}

// type picks the field to compare. A rendition has a number of its own, where 0 means that the
// reply named none; for other types an empty handle text means that.
int CServerResponse::CheckReplyHandle(int type, int number)
{
    CHttpMessageHeaderBuffer* Answer = ReceivedHeader();
    if (Answer == NULL)
        return LVOSTR_E_FAIL;
    BOOL Rendition = type == ItemClassRendition;
    if (Rendition ? Answer->RenditionHandleNumber == 0 : Answer->LvHandle.empty())
        return LVOSTR_E_FAIL;
    DWORD Named = Rendition ? Answer->RenditionHandleNumber : Answer->HandleNumber;
    return Named == (DWORD)number ? LVOSTR_SUCCESS : LVOSTR_E_FAIL;
}

// The target goes to Verify as text, the class text and the number joined by "-", and the lock
// flag as a VARIANT_BOOL. owner may be NULL; otherwise it needs room for 40 characters and is
// written only when the status is LVOSTR_SUCCESS.
int CServerResponse::VerifyLock(BOOL lock, int type, int number, WCHAR* owner)
{
    if (m_content == NULL)
        return LVOSTR_E_FAIL;
    LvComPtr<IContentData> Content;
    if (FAILED(m_content->QueryInterface(IID_IContentData, Content.PutVoid())))
        return LVOSTR_E_FAIL;
    WString Handle = LVHandleHttpStringT(type);
    WString Text;
    Text.Format(u"%s-%d", WString_Text(Handle), number);
    VARIANT Target, Locking;
    VariantInit(&Target);
    Target.vt = VT_BSTR;
    Target.bstrVal = SysAllocString(Text.GetText());
    VariantInit(&Locking);
    Locking.vt = VT_BOOL;
    Locking.boolVal = lock ? VARIANT_TRUE : VARIANT_FALSE;
    LONG Status = LVOSTR_E_FAIL;
    HRESULT Hr = Target.bstrVal != NULL ? Content->Verify(lock ? CMDID_LOCK : CMDID_UNLOCK, Target, Locking, NULL, &Status)
                                        : E_OUTOFMEMORY;
    VariantClear(&Target);
    Content.Reset();
    if (FAILED(Hr))
        return LVOSTR_E_FAIL;
    if (Status == LVOSTR_SUCCESS && owner != NULL) {
        const WCHAR* Name = m_content->GetLockOwner();
        // At most 39 characters are copied, which leaves the 40th for the terminator; a longer
        // name is cut.
        size_t Length = std::min<size_t>(wcslen(Name), 39);
        memcpy(owner, Name, Length * sizeof(WCHAR));
        owner[Length] = 0;
    }
    return Status;
}

// On failure out is left empty. The block from GetGlobalMemory is freed here, so the bytes are
// copied out first.
BOOL CServerResponse::BodyBytes(std::string& out)
{
    out.clear();
    CHttpContentData* Body = m_content != NULL ? m_content->GetBody() : NULL;
    if (Body == NULL)
        return FALSE;
    ULONGLONG Size = Body->GetSize();
    HGLOBAL Block = NULL;
    // Sizes of 2 GB and more are refused before a memory block is asked for.
    if (Size >= 0x80000000ull || FAILED(Body->GetGlobalMemory(&Block)) || Block == NULL)
        return FALSE;
    const char* Bytes = (const char*)GlobalLock(Block);
    // GlobalSize may be larger than the size asked for, so it only proves that enough bytes are
    // there; the body size sets how many are copied.
    BOOL Whole = Bytes != NULL && GlobalSize(Block) >= Size;
    if (Whole)
        out.assign(Bytes, (size_t)Size);
    GlobalUnlock(Block);
    GlobalFree(Block);
    return Whole;
}
