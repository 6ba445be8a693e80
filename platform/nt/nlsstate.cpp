// The kernel's side of the code pages: its multibyte tags, the test hook
// that sets the pages, and the reset of the code pages and the time zone.
#include "ntke.h"
#include "ntrtl.h"
#include "nttest.h"

#include "nls/nls.h"

BOOLEAN NlsMbCodePageTag = FALSE;
BOOLEAN NlsMbOemCodePageTag = FALSE;

void NtTest_SetCodePages(UINT AnsiCodePage, UINT OemCodePage)
{
    NT_ASSERT(Nls_IsSupportedCodePage(AnsiCodePage) && Nls_IsSupportedCodePage(OemCodePage));
    Nls_SetCodePages(AnsiCodePage, OemCodePage);
    NlsMbCodePageTag = !Nls_IsSingleByte(AnsiCodePage);
    NlsMbOemCodePageTag = !Nls_IsSingleByte(OemCodePage);
}

namespace {

void ResetNls()
{
    NtTest_SetCodePages(NLS_CP_1252, NLS_CP_850);
    Nls_SetTimeZone(nullptr);
}

struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(&ResetNls); }
} Registered;

}  // namespace
