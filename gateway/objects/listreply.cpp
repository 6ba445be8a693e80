// The listing requests' shared steps.
#include "gateway/objects/listreply.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/objects/lvobject.h"
#include "gateway/base/lvostatus.h"

// Only the file is removed; the path stays in the settings, and a failed delete is ignored.
void ListRequest_DeleteStaleFile(CGatewaySettings* settings)
{
    if (settings != NULL && settings->GetListStorageMedium() == STGMEDIUM_FILE && !settings->ListFile.IsEmpty())
        DeleteFileW(settings->ListFile.GetText());
}

int GatewayMessageBoxId(UINT style, UINT id)
{
    WString Text;
    Text.LoadModuleResourceText(id);
    // A text that cannot be loaded shows as an empty message, and the NULL caption gives the
    // system's default title.
    return MessageBoxW(NULL, Text.GetText() != NULL ? Text.GetText() : u"", NULL, style);
}

void ListRequest_ReportParseFailure(CGatewaySettings* settings, LONG parsed, BOOL markShown)
{
    // Every other result, success included, leaves the settings untouched.
    if (parsed != LVOSTR_E_PARSEDATA || settings->NoErrorDialog != 0)
        return;
    if (markShown)
        settings->ErrorDisplayStatus = (LVX_ERRDISP)1;
    GatewayMessageBoxId(MB_OK, 2567);
}

void ListRequest_ShowText(CLvObject* request, UINT id)
{
    // Without a dialog the text is not even loaded.
    if (request->statusDialog == NULL)
        return;
    WString Text;
    Text.LoadModuleResourceText(id);
    request->statusDialog->ShowText(Text.GetText());
}
