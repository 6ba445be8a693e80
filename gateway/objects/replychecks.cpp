// The server response's checks of the object commands' replies: each asks
// the content data to verify the reply of its command for the target's
// handle text, and the handle the reply confirmed is read back as the
// content data's parsed result. An upload's reply is read into the item
// descriptor array as the list of what the server stored.
#include "gateway/http/serverresponse.h"

#include "gateway/base/lvostatus.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"

#include <algorithm>

namespace {

constexpr int HandleTextChars = 96;

// A VT_BSTR of text; VT_ERROR when it cannot be allocated, which Verify refuses.
VARIANT HandleVariant(const WCHAR* text)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.bstrVal = SysAllocString(text);
    Value.vt = Value.bstrVal != NULL ? VT_BSTR : VT_ERROR;
    return Value;
}

VARIANT HandleVariant(int type, int number)
{
    WCHAR Text[HandleTextChars];
    LVXITEM_NumericHandleOfCustomClass(type, (DWORD)number).Format(Text, NULL, HandleTextChars);
    return HandleVariant(Text);
}

LvComPtr<IContentData> ContentDataOf(IMessageContent* content)
{
    LvComPtr<IContentData> Data;
    if (content != NULL)
        content->QueryInterface(IID_IContentData, Data.PutVoid());
    return Data;
}

LONG VerifyWith(IMessageContent* content, LVX_CMDID command, VARIANT first, VARIANT second)
{
    LONG Status = LVOSTR_E_BADPARAM;
    LvComPtr<IContentData> Data = ContentDataOf(content);
    if (Data) {
        VARIANT NoItem;
        VariantInit(&NoItem);
        NoItem.vt = VT_ERROR;
        Data->Verify(command, first, second, &NoItem, &Status);
    }
    VariantClear(&first);
    VariantClear(&second);
    return Status;
}

}  // namespace

LONG CServerResponse::VerifyDelete(int type, int number)
{
    VARIANT None;
    VariantInit(&None);
    return VerifyWith(m_content, CMDID_DELETE, HandleVariant(type, number), None);
}

LONG CServerResponse::VerifyMove(int destType, int destNumber, int type, int number)
{
    return VerifyWith(m_content, CMDID_MOVE, HandleVariant(type, number), HandleVariant(destType, destNumber));
}

LONG CServerResponse::VerifySetProps(const WCHAR* handleText, int type, int number)
{
    VARIANT None;
    VariantInit(&None);
    if (handleText != NULL && handleText[0] != 0) {
        WString Text;
        Text.AssignCount(handleText, (int)std::min<size_t>(wcslen(handleText), HandleTextChars - 1));
        return VerifyWith(m_content, CMDID_SETPROPS, HandleVariant(Text.GetText()), None);
    }
    return VerifyWith(m_content, CMDID_SETPROPS, HandleVariant(type, number), None);
}

LONG CServerResponse::ParseUploadResult(int parentNumber, int parentType)
{
    LvComPtr<IContentData> Data = ContentDataOf(m_content);
    if (!Data)
        return LVOSTR_E_PARSEDATA;
    VARIANT Parent;
    if (parentType == ItemClassCollection) {
        VariantInit(&Parent);
        Parent.vt = VT_I4;
        Parent.lVal = parentNumber;
    } else {
        Parent = HandleVariant(parentType, parentNumber);
    }
    LONG Status = LVOSTR_E_PARSEDATA;
    if (FAILED(Data->ParseUploadResult(Parent, &Status)) && Status == LVOSTR_SUCCESS)
        Status = LVOSTR_E_PARSEDATA;
    VariantClear(&Parent);
    return Status;
}

LONG CServerResponse::GetParsedResultHandle(int* type)
{
    *type = 0;
    LvComPtr<IContentData> Data = ContentDataOf(m_content);
    if (!Data)
        return 0;
    LONG Type = 0, Number = 0;
    if (FAILED(Data->get_ParsedResultType(&Type)) || FAILED(Data->get_ParsedResultHandle(&Number)))
        Type = Number = 0;
    Data.Reset();
    *type = (int)Type;
    return Number;
}
