// The handler's dial-up control: going online and offline through the
// module's network check and hang-up.
#include "gateway/base/gatewayapp.h"
#include "gateway/handler/gatewayhandler.h"

namespace {

// The module's hang-up answers as the handler's statuses.
LONG StatusOfHangUp(HRESULT answer)
{
    switch (answer) {
    case S_OK:
        return LVOSTR_SUCCESS;
    case S_FALSE:
        return LVOSTR_E_CANCEL;
    case 2:
        return LVOSTR_NOCHANGE;
    case E_FAIL:
        return LVOSTR_E_FAIL;
    }
    return LVOSTR_E_UNKNOWN;
}

bool Omitted(const VARIANT* value)
{
    return value == NULL || value->vt == VT_EMPTY || (value->vt == VT_ERROR && value->scode == DISP_E_PARAMNOTFOUND);
}

// A text argument; NULL (the module's own text) unless a non-empty BSTR.
const WCHAR* TextOf(const VARIANT* value)
{
    return value != NULL && value->vt == VT_BSTR && value->bstrVal != NULL && value->bstrVal[0] != 0 ? value->bstrVal
                                                                                                     : NULL;
}

}  // namespace

HRESULT CGatewayHandler::GoOnline(VARIANT* Flags, VARIANT* PromptMessage, VARIANT* PromptTitle, LONG* Result)
{
    DWORD Word = 0;
    if (!Omitted(Flags)) {
        if (Flags->vt == VT_I4)
            Word = (DWORD)Flags->lVal;
        else if (Flags->vt == VT_I2)
            Word = (DWORD)(LONG)Flags->iVal;
        else
            return Answer(LVOSTR_E_BADPARAM, Result);
    }
    std::u16string Root = accessData != NULL ? accessData->GetRootUrl() : std::u16string();
    HRESULT Online = GatewayApp.EnsureNetworkConnection(Root.c_str(), Word);
    return Answer(Online == S_OK ? LVOSTR_SUCCESS : LVOSTR_E_CANCEL, Result);
}

HRESULT CGatewayHandler::GoOffline(VARIANT* Flags, VARIANT* PromptMessage, VARIANT* PromptTitle, LONG* Result)
{
    DWORD Word = Flags != NULL && Flags->vt == VT_I4 ? (DWORD)Flags->lVal : 0;
    HRESULT HungUp = GatewayApp.HangUp(Word, TextOf(PromptMessage), TextOf(PromptTitle));
    return Answer(StatusOfHangUp(HungUp), Result);
}
