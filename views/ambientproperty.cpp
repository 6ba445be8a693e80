/*
 * Answers a control's question about its container by mapping one DISPID to one typed value.
 * Colours, caption and font are asked of the view on each call, so a control that asks again gets
 * the view's current answer; the other ids have fixed answers. The switch picks the source, and
 * two small helpers set the variant's type tag and its value together.
 */
#include "views/ambientproperty.h"

namespace {

enum : DISPID {
    AmbientBackColor = -701, AmbientDisplayName = -702, AmbientFont = -703, AmbientForeColor = -704,
    AmbientLocaleId = -705, AmbientMessageReflect = -706, AmbientScaleUnits = -707, AmbientTextAlign = -708,
    AmbientUserMode = -709, AmbientUIDead = -710, AmbientShowGrabHandles = -711, AmbientShowHatching = -712,
    AmbientDisplayAsDefault = -713, AmbientSupportsMnemonics = -714, AmbientAutoClip = -715,
    AmbientAppearance = -716,
};
constexpr LONG UserDefaultLocale = 0x400;
constexpr LONG ThreeDimensional = 1;

HRESULT Boolean(VARIANT* result, bool value)
{
    result->vt = VT_BOOL;
    // Automation's true is -1 (VARIANT_TRUE), so a C++ bool cannot be stored as it is.
    result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Number(VARIANT* result, LONG value)
{
    result->vt = VT_I4;
    result->lVal = value;
    return S_OK;
}

}  // namespace

HRESULT AnswerAmbientProperty(CItemPaneView* view, DISPID id, VARIANT* result)
{
    if (result == NULL || view == NULL)
        return E_POINTER;
    // VariantInit frees nothing, so the caller must pass a variant that owns nothing. An unknown
    // id leaves it VT_EMPTY.
    VariantInit(result);
    ULONG Color = 0;
    switch (id) {
    case AmbientBackColor:
        view->GetBackColor(&Color);
        return Number(result, (LONG)Color);
    case AmbientForeColor:
        view->GetForeColor(&Color);
        return Number(result, (LONG)Color);
    case AmbientDisplayName:
        result->vt = VT_BSTR;
        // The getter writes straight into the variant's union, and its HRESULT becomes the answer.
        return view->GetCaption(&result->bstrVal);
    case AmbientFont:
        result->vt = VT_DISPATCH;
        return view->GetFont(&result->pdispVal);
    case AmbientLocaleId:
        return Number(result, UserDefaultLocale);
    case AmbientScaleUnits:
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(u"");
        return result->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
    case AmbientTextAlign:
        return Number(result, 0);
    case AmbientAppearance:
        return Number(result, ThreeDimensional);
    case AmbientUserMode:
    case AmbientAutoClip:
        return Boolean(result, true);
    case AmbientMessageReflect:
    case AmbientUIDead:
    case AmbientShowGrabHandles:
    case AmbientShowHatching:
    case AmbientDisplayAsDefault:
    case AmbientSupportsMnemonics:
        return Boolean(result, false);
    }
    return DISP_E_MEMBERNOTFOUND;
}
