#include "support/resstring.h"

#include "support/lvsupcore.h"
#include "support/texthelpers.h"

#include <cstdarg>

namespace {
// The table text, NULL for a string the table lacks (which loads as empty).
const WCHAR* TableText(UINT id)
{
    const WCHAR* Text = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, id);
    return Text != NULL && Text[0] != 0 ? Text : NULL;
}
}

TResString::TResString(UINT id)
{
    const WCHAR* Text = TableText(id);
    if (Text != NULL)
        Assign(Text);
}

int TResString::Format(UINT id, ...)
{
    const WCHAR* Text = TableText(id);
    if (Text == NULL)
        return 0;
    va_list Arguments;
    va_start(Arguments, id);
    int Result = FormatV(Text, Arguments);
    va_end(Arguments);
    return Result;
}
