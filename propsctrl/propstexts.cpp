/*
 * Looks up one control text by id; a missing string comes back empty.
 */
#include "propsctrl/propstexts.h"

#include "support/lvsupcore.h"
#include "support/texthelpers.h"

std::u16string PropsText(PropsTextId id)
{
    const WCHAR* Text = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, id);
    return Text != NULL ? Text : u"";
}
