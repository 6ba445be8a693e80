/*
 * Both functions end in one MessageBoxW call; the formatting one builds its text from the string
 * table first and passes no caption, which selects the default.
 */
#include "gateway/ui/messagebox.h"

#include "support/wstring.h"

#include <cstdarg>

namespace {

constexpr UINT GatewayCaption = 2389;

}  // namespace

int GatewayMessageBox(const WCHAR* caption, UINT flags, const WCHAR* text)
{
    // Declared at function level because caption may point into its buffer until MessageBoxW
    // returns.
    WString Caption;
    if (caption == NULL && Caption.LoadModuleResourceText(GatewayCaption))
        caption = Caption.GetText();
    HWND Owner = GetActiveWindow();
    if (Owner == NULL)
        flags |= MB_TOPMOST;
    return MessageBoxW(Owner, text != NULL ? text : u"", caption, flags);
}

int GatewayMessageBoxFormat(UINT flags, UINT id, ...)
{
    WString Text;
    va_list Arguments;
    va_start(Arguments, id);
    int Made = Text.FormatResourceV(id, Arguments);
    va_end(Arguments);
    return Made ? GatewayMessageBox(NULL, flags, Text.GetText()) : 0;
}
