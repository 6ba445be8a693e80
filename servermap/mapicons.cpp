/*
 * Turns an item type and a flags word into an icon index, the index into a large and a small
 * resource id, and the ids into icons. ServerMapIcon_Load runs the whole chain. An index outside
 * the tables gives id 0.
 */
#include "servermap/mapicons.h"

#include "support/lvsupcore.h"
#include "gdi/gdi.h"

namespace {
// Large and small icon ids per index; 16 to 19 have no open form of their own.
const WORD LargeIds[20] = {5011, 5035, 5039, 5036, 5037, 5111, 5115, 5117, 5055, 5056,
                           5010, 5038, 5040, 5041, 5042, 5112, 5115, 5117, 5055, 5056};
const WORD SmallIds[20] = {5009, 5043, 5044, 5045, 5046, 5113, 5116, 5118, 5053, 5054,
                           5008, 5048, 5050, 5047, 5052, 5114, 5116, 5118, 5053, 5054};

// A bit of the State word, 0x0800 there, as State is the high half of flags.
constexpr DWORD IconBroken = 0x08000000;
constexpr SHORT TypeCalendar = 5;
constexpr SHORT TypeBulletinBoard = 6;
constexpr SHORT TypeWorkspace = 20;
}  // namespace

int ServerMapIcon_Index(SHORT itemType, DWORD flags, BOOL openForm)
{
    int Index;
    if (itemType < 2) {
        // The order decides when several bits are set: broken wins, then 0x1000, then 0x2000, and
        // 0x800 is looked at last.
        if (flags & IconBroken)
            Index = 8;
        else if (flags & 0x1000)
            Index = 3;
        else if (flags & 0x2000)
            Index = 2;
        else
            Index = (flags & 0x800) ? 0 : 1;
    } else if (flags & IconBroken)
        Index = 9;
    else if (itemType == TypeWorkspace)
        Index = 5;
    else if (itemType == TypeCalendar)
        Index = 6;
    else if (itemType == TypeBulletinBoard)
        Index = 7;
    else
        Index = 4;
    // Type 5 unbroken gives 6, or 16 when open; both lead to 5115 and 5116, so the icon is the
    // same.
    return openForm ? Index + 10 : Index;
}

WORD ServerMapIcon_LargeId(int index) { return index >= 0 && index < 20 ? LargeIds[index] : 0; }
WORD ServerMapIcon_SmallId(int index) { return index >= 0 && index < 20 ? SmallIds[index] : 0; }

int ServerMapIcon_Load(SHORT itemType, DWORD flags, BOOL openForm, HICON* largeIcon, HICON* smallIcon)
{
    int Index = ServerMapIcon_Index(itemType, flags, openForm);
    HINSTANCE Resources =
        LvsupModuleCore.ResourceModule != NULL ? LvsupModuleCore.ResourceModule : LvsupModuleCore.ModuleInstance;
    const WORD Ids[2] = {ServerMapIcon_LargeId(Index), ServerMapIcon_SmallId(Index)};
    HICON* Outs[2] = {largeIcon, smallIcon};
    for (int i = 0; i < 2; i++) {
        // LoadIconW returns a shared icon that must not be destroyed, hence the copy; the zero
        // sizes keep its own size.
        HICON Icon = LoadIconW(Resources, MAKEINTRESOURCEW(Ids[i]));
        *Outs[i] = Icon != NULL ? (HICON)CopyImage(Icon, IMAGE_ICON, 0, 0, 0) : NULL;
    }
    return Index;
}
