// hstash_peer: a second process of a user with a hierarchy cache controller
// made by class id, for the tests. Items are named by type and handle on
// server 7, user 3. It runs its words in order and prints one line each:
//
//   cache FOLDER      (first word only) the user's Cache folder, set before
//                     the controller is made
//   lock T H          "lock 0x%08X OWNER": LockEntry
//   locked T H        "locked 0x%08X FLAG": IsEntryLocked
//   refresh           "refresh 0x%08X SECONDS": GetRefreshInterval
//   children T H F    "children 0x%08X" and " T:H" of each item GetChildren
//                     gives with flags F: a container and its children, or
//                     the items of a list
#include "hstash.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "utility/cache/tests/describe.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::u16string> Words(const WCHAR* Line)
{
    std::vector<std::u16string> Out;
    std::u16string Word;
    for (;; Line++) {
        if (*Line == u' ' || *Line == 0) {
            if (!Word.empty())
                Out.push_back(Word);
            Word.clear();
            if (*Line == 0)
                return Out;
        } else {
            Word += *Line;
        }
    }
}

DWORD Number(const std::u16string& Word) { return (DWORD)strtoul(std::string(Word.begin(), Word.end()).c_str(), nullptr, 0); }

// The record of server 7, user 3.
struct Record {
    WORD Size = 24, Zero = 0;
    DWORD Server = 7, Type, Handle, User = 3, Digest = 0x1234;
};
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::u16string> W = Words(lpCmdLine);
    size_t I = 0;
    if (W.size() >= 2 && W[0] == u"cache") {
        LVClientRegistryKey(u"Location").SetString(W[1].c_str(), u"Cache");
        I = 2;
    }
    LvComPtr<IHierarchyCache> Cache;
    HRESULT Hr =
        CoCreateInstance(CLSID_CHierarchyCache, NULL, CLSCTX_INPROC_SERVER, IID_IHierarchyCache, Cache.PutVoid());
    if (FAILED(Hr)) {
        printf("create 0x%08X\n", (unsigned)Hr);
        return 1;
    }
    for (; I < W.size(); I++) {
        if (W[I] == u"lock" && I + 2 < W.size()) {
            Record R;
            R.Type = Number(W[I + 1]);
            R.Handle = Number(W[I + 2]);
            DWORD Owner = 0;
            Hr = Cache->LockEntry(&R, &Owner);
            printf("lock 0x%08X %u\n", (unsigned)Hr, (unsigned)Owner);
            I += 2;
        } else if (W[I] == u"locked" && I + 2 < W.size()) {
            Record R;
            R.Type = Number(W[I + 1]);
            R.Handle = Number(W[I + 2]);
            SHORT Locked = -1;
            Hr = Cache->IsEntryLocked(&R, &Locked);
            printf("locked 0x%08X %d\n", (unsigned)Hr, (int)Locked);
            I += 2;
        } else if (W[I] == u"children" && I + 3 < W.size()) {
            Record R;
            R.Type = Number(W[I + 1]);
            R.Handle = Number(W[I + 2]);
            LvComPtr<IUnknown> Items;
            Hr = Cache->GetChildren(&R, Number(W[I + 3]), Items.Put());
            std::string Text = Items ? Described(Items.Get()) : "";
            printf("children 0x%08X%s\n", (unsigned)Hr, Text.c_str());
            I += 3;
        } else if (W[I] == u"refresh") {
            DWORD Seconds = 0;
            Hr = Cache->GetRefreshInterval(7, 3, &Seconds);
            printf("refresh 0x%08X %u\n", (unsigned)Hr, (unsigned)Seconds);
        } else {
            printf("unknown word\n");
            return 2;
        }
    }
    return 0;
}
