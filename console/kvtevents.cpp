// The namespace events the change notifier announces (DRVUI_KVTEVENT), one
// log line each.
#include "console/kvtevents.h"

#include "console/drivewindow.h"
#include "outside.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/wstring.h"

namespace {

struct Named {
    DWORD Value;
    const WCHAR* Name;
};

// Lookup compares whole values, not bits: a code that combines two events, such as 0x3, is not
// split but comes out as UNK_00000003.
const Named EventNames[] = {
    {0, u"NOEVENT"},          {0x1, u"COLLUPDATED"},     {0x2, u"COLLADDED"},       {0x4, u"COLLREMOVED"},
    {0x8, u"COLLRENAMED"},    {0x10, u"CONTUPDATED"},    {0x20, u"CONTADDED"},      {0x40, u"CONTREMOVED"},
    {0x80, u"CONTRENAMED"},   {0x100, u"SERVUPDATED"},   {0x200, u"SERVADDED"},     {0x400, u"SERVREMOVED"},
    {0x800, u"SERVRENAMED"},  {0x1000, u"SERVSCHMACHANGE"}, {0x8000, u"SYSCONFIGCHANGE"},
    {0x10000, u"FILELOCKED"}, {0x20000, u"FILEUNLOCKED"},
};

// The combination 0x30000 needs its own row because Lookup does not join the names of single bits.
const Named CollectionDetails[] = {
    {0, u"NONE"},
    {0x10000, u"PREUPDATED"},
    {0x20000, u"AUTOREFRESHED"},
    {0x30000, u"PREUPDATED|AUTOREFRESHED"},
    {0x40000, u"REFRESHCHILDREN"},
};

const Named ItemDetails[] = {
    {0, u"ITEMMODIFIED"},  {0x1, u"ITEMADDED"},     {0x2, u"ITEMDELETED"},   {0x4, u"ITEMRENAMED"},
    {0x8, u"ITEMVERSIONED"}, {0x10, u"ITEMRESIZED"}, {0x20, u"ITEMPROPCHG"}, {0x40, u"ITEMPERMCHG"},
    {0x80, u"ITEMLOCKCHG"}, {0x100, u"ITEMMOVED"},
};

const Named ServerDetails[] = {{0, u"LOGOFF"}, {1, u"LOGON"}, {2, u"ATTRCHANGE"}};

const Named ConfigDetails[] = {{1, u"WIPMOVED"}};

std::u16string Unknown(DWORD Value)
{
    WString Text;
    Text.Format(u"UNK_%08X", Value);
    return Text.GetText() != NULL ? Text.GetText() : u"";
}

// Returns the name of the first row whose value equals Value. The table's length comes from its
// type, so a row can be added without changing a count.
template <size_t N> std::u16string Lookup(const Named (&Table)[N], DWORD Value)
{
    for (const Named& Entry : Table)
        if (Entry.Value == Value)
            return Entry.Name;
    return Unknown(Value);
}

}

std::u16string KvtEventName(DWORD Code) { return Lookup(EventNames, Code); }

std::u16string KvtEventFlagsName(DWORD Code, DWORD Detail)
{
    if (Code == 0x1)
        return Lookup(CollectionDetails, Detail);
    // 0x2000 has item details but no row in EventNames, so code 0x2000 with detail 0x4 is logged
    // as UNK_00002000-ITEMRENAMED.
    if (Code == 0x10 || Code == 0x2000)
        return Lookup(ItemDetails, Detail);
    if (Code == 0x100)
        return Lookup(ServerDetails, Detail);
    if (Code == 0x8000)
        return Lookup(ConfigDetails, Detail);
    return Unknown(Detail);
}

// wParam selects the events to fetch from the notifier, while lParam is only tested for zero.
// Without a notifier or events nothing is logged.
void DriveUiWindow::LogKvtEvent(WPARAM wParam, LPARAM lParam)
{
    if (lParam == 0 || ChangeNotifier == NULL)
        return;
    LvComPtr<IIpcChangeEvents> Events;
    if (FAILED(ChangeNotifier->GetEvents(ProcessId, (DWORD)wParam, 0, Events.Put())) || !Events)
        return;
    LONG Count = 0;
    Events->GetCount(&Count);
    for (LONG Index = 0; Index < Count; Index++) {
        DWORD Word = 0, Code = 0, Detail = 0;
        LvBstr Text;
        // An item that cannot be read is passed over without being decoded or released, and the
        // loop goes on with the next.
        if (FAILED(Events->GetItem(Index, &Word, Text.Put())))
            continue;
        // Code and Detail start at 0, so a decode that sets neither is logged as
        // NOEVENT-UNK_00000000.
        ChangeNotifier->DecodeEvent(ProcessId, Word, Text.Get(), &Code, &Detail);
        LogFormat(0x8000, u"KVTEVENT %s-%s: %08X, %s", KvtEventName(Code).c_str(),
                  KvtEventFlagsName(Code, Detail).c_str(), Word, Text.Get() != NULL ? Text.Get() : u"");
        // Released only after the log line, which still uses the word and its text; each item that
        // was read is released once.
        ChangeNotifier->ReleaseEvent(ProcessId, Word, Text.Get(), 0, 0);
    }
}
