/*
 * Walks a server's class enumerator through IDispatch and matches classes by number.
 * CustomClass_FindName runs CustomClass_ForEach with a visitor that asks its NumberOf callback
 * about each typeId and ends the walk at the first match. CustomClass_AnswerNumber is a separate
 * step that takes the number out of a raw driver answer.
 */
#include "support/customclasses.h"

#include "lvservermap.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"

#include <cstring>

namespace {

constexpr DWORD ClassNumberAnswer = 8;

BOOL LongProperty(IDispatch* Item, const WCHAR* Name, LONG* Value)
{
    LvVariant V;
    if (Dispatch_GetProperty(Item, Name, VT_I4, &V.Value) != S_OK)
        return FALSE;
    *Value = V.Value.lVal;
    return TRUE;
}

}

HRESULT CustomClass_AnswerNumber(const BYTE* Answer, DWORD Returned, ULONG* Number)
{
    if (Returned < ClassNumberAnswer)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // The number is in bytes 4 to 7, so fewer than 8 returned bytes cannot hold it; memcpy reads
    // it whatever the alignment of Answer.
    std::memcpy(Number, Answer + 4, sizeof *Number);
    return S_OK;
}

HRESULT CustomClass_ForEach(IServer* Server, ULONG BaseClass, const std::function<HRESULT(const WCHAR*)>& Visit,
                            bool* Seen)
{
    if (Seen != nullptr)
        *Seen = false;
    LvComPtr<IDispatch> Classes;
    if (Server == NULL ||
        Dispatch_InvokeWithText(static_cast<IDispatch*>(Server), u"CreateObject", u"ClassEnumerator",
                                Classes.Put()) != S_OK ||
        !Classes)
        return E_FAIL;
    LvVariant Reset;
    Dispatch_CallByName(Classes.Get(), u"reset", DISPATCH_METHOD, {}, &Reset.Value);
    for (;;) {
        LvVariant Next;
        // Anything but an object here, a failed call included, ends the walk as S_OK.
        if (Dispatch_GetProperty(Classes.Get(), u"nextItem", VT_DISPATCH, &Next.Value) != S_OK ||
            Next.Value.pdispVal == NULL)
            return S_OK;
        if (Seen != nullptr)
            *Seen = true;
        IDispatch* Item = Next.Value.pdispVal;
        LONG Base = 0, Type = 0;
        // With BaseClass 7, a class of base 7 and type 12 is visited; base 7 with type 7 is the
        // base itself and is skipped, as is a class whose numbers are not VT_I4.
        if (BaseClass != 0 && (!LongProperty(Item, u"BaseTypeNum", &Base) || (ULONG)Base != BaseClass ||
                               !LongProperty(Item, u"TypeNum", &Type) || (ULONG)Type == BaseClass))
            continue;
        LvVariant TypeId;
        if (Dispatch_GetProperty(Item, u"typeId", VT_BSTR, &TypeId.Value) != S_OK || TypeId.Value.bstrVal == NULL)
            continue;
        HRESULT Hr = Visit(TypeId.Value.bstrVal);
        if (Hr != S_OK)
            return Hr;
    }
}

HRESULT CustomClass_FindName(IServer* Server, ULONG ClassNumber, ULONG BaseClass, const CustomClassNumberOf& NumberOf,
                             WString& Name, bool* Examined)
{
    Name.Clear();
    bool Found = false;
    HRESULT Hr = CustomClass_ForEach(Server, BaseClass, [&](const WCHAR* TypeId) -> HRESULT {
        ULONG Number = 0;
        HRESULT Asked = NumberOf(TypeId, &Number);
        if (FAILED(Asked))
            return Asked;
        if (Asked == S_OK && Number == ClassNumber) {
            Name.Assign(TypeId);
            Found = true;
            // S_FALSE ends the walk without counting as a failure; Found, not this value, decides
            // the result.
            return S_FALSE;
        }
        return S_OK;
    }, Examined);
    if (FAILED(Hr))
        return Hr;
    return Found ? S_OK : S_FALSE;
}
