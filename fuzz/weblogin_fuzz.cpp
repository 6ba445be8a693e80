// The web-login engine's readers over a page exactly as long as the input
// (no NUL after it): header lines, the SiteMinder reason, the split of a
// page, forms, the page's title, metas and scripts, attributes of found
// elements, and the single-sign-on portal's validation and script pages.
// Nothing is read outside the page.
#include "netprovider/ssologin.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 0x10000)
        return 0;
    char* Page = (char*)malloc(Size > 0 ? Size : 1);
    memcpy(Page, Data, Size);
    SIZE_T Cursor = 0;
    const char* Value;
    for (LONG N; (N = PlvNp_GetHeader(Page, Size, "Set-Cookie", &Value, &Cursor)) >= 0;)
        if (Value < Page || Value + N > Page + Size)
            abort();
    PlvNp_GetSmAuthReason(Page, Size);
    SIZE_T HeaderLength, BodyLength;
    const char* Body;
    if (PlvNp_SplitResponse(Page, Size, &HeaderLength, &Body, &BodyLength) &&
        (HeaderLength > Size || Body + BodyLength > Page + Size))
        abort();
    for (const char* Name : {"AUTOSUBMIT", "login"}) {
        PlvNpForm* Form = PlvNp_ParseFormElement(Name, Page, Size);
        if (Form != nullptr) {
            char* Fields = PlvNp_JoinFields(Form);
            PlvNp_Free(Fields);
        }
        PlvNp_FreeHtmlForm(Form);
    }
    PlvNpPage* Parsed = PlvNp_ParsePage(nullptr, Page, Size);
    if (Parsed != nullptr) {
        PlvNp_Free(PlvNp_FindScriptValue(Parsed, "redirectUser()", "var protectedResource = "));
        for (ULONG I = 0; I < Parsed->MetaCount; I++)
            PlvNp_Free(PlvNp_GetAttribute(&Parsed->Metas[I], "content"));
    }
    PlvNp_FreePage(Parsed);
    PlvNpAnswer Answer = {200, Page, Size, Page, Size};
    PlvNpUrl* Site = PlvNp_NewUrl("http://docs.sso.pelam.net/");
    PlvNpRequest Next = {};
    if (Site != nullptr && PlvNp_SsoPageStep(Site, &Answer, &Next) == 1237 && Next.Url == nullptr)
        abort();
    PlvNp_ClearRequest(&Next);
    if (Site != nullptr)
        PlvNp_ParseScriptRedirect(Site, &Answer);
    PlvNp_FreeUrl(Site);
    free(Page);
    return 0;
}
