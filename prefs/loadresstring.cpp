#include "prefs/loadresstring.h"

#include "support/lvsupcore.h"
#include "support/texthelpers.h"

const WCHAR* LoadResString(UINT id)
{
    // The core's one-entry cache is the kept text; it grows the buffer by
    // 1024 characters while the text fills it, at most 8 times.
    const WCHAR* Text = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, id);
    return Text != NULL ? Text : u"";
}
