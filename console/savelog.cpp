/*
 * Asks the user for a file name, creates that file and has the log view write itself into it. A
 * cancelled dialog ends quietly, whereas a file that cannot be created is reported with the
 * system's reason.
 */
#include "console/savelog.h"

#include "console/oserror.h"
#include "shell/commdlg.h"
#include "support/wstring.h"

#include <string>

namespace {

constexpr UINT StringLogFilter = 1319;
constexpr UINT StringCannotCreate = 1318;
constexpr UINT StringCaption = 1201;

// The filter's label and pattern pairs, written with '|' in the string table.
std::u16string FilterOf(const WString& Text)
{
    std::u16string Filter(Text.GetText() ? Text.GetText() : u"");
    for (auto& C : Filter)
        if (C == u'|')
            C = u'\0';
    Filter.push_back(u'\0');
    Filter.push_back(u'\0');
    return Filter;
}

}

void SaveLogAs(ProtoFrame* Frame, DriveUiView& View)
{
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    WCHAR File[MAX_PATH] = {};
    WString Proposed;
    // On 7 March at 14:05 this proposes plvdrive-0307-1405.log.
    Proposed.Format(u"plvdrive-%02d%02d-%02d%02d.log", Now.wMonth, Now.wDay, Now.wHour, Now.wMinute);
    if (Proposed.GetText())
        std::char_traits<char16_t>::copy(File, Proposed.GetText(), Proposed.GetLength() + 1);
    WString FilterText;
    FilterText.LoadModuleResourceText(StringLogFilter);
    std::u16string Filter = FilterOf(FilterText);

    OPENFILENAMEW Dialog = {};
    Dialog.lStructSize = sizeof Dialog;
    Dialog.hwndOwner = Frame->GetWindowHandle();
    Dialog.lpstrFilter = Filter.c_str();
    Dialog.nFilterIndex = 1;
    Dialog.lpstrFile = File;
    Dialog.nMaxFile = MAX_PATH;
    Dialog.lpstrDefExt = u"log";
    Dialog.Flags = OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
    // Zero means either a cancel or a dialog error; both leave without a message.
    if (!GetSaveFileNameW(&Dialog))
        return;

    HANDLE Out = CreateFileW(File, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (Out == INVALID_HANDLE_VALUE) {
        // The error is read first, before the calls below can replace it.
        TOSErrorString Reason(GetLastError());
        WString Text, Caption;
        Text.FormatResource(StringCannotCreate, Reason.GetText() ? Reason.GetText() : u"", File);
        Caption.LoadModuleResourceText(StringCaption);
        MessageBoxW(Frame->GetWindowHandle(), Text.GetText(), Caption.GetText(), MB_OK);
        return;
    }
    View.SaveToFile(Out);
    CloseHandle(Out);
}
