// Compound files as StgOpenStorageOnILockBytes reads them: every element of
// any bytes that open is listed, read and copied; what a transacted commit
// writes back opens again with the same elements.
#include "ole32/ole32.h"

#include <cstdlib>
#include <cstring>
#include <string>

// libgsf leaks the directory entries it had read of a file it then refuses;
// that leak is the library's. glib is built without frame pointers, so the
// allocation's stack reaches libgsf only with the slow unwinder.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:gsf_infile_msole_new\n"; }

namespace {
// "name:type:size;" of every element below, storages opened in turn.
std::string Walk(IStorage* Storage, int Depth)
{
    std::string Out;
    IEnumSTATSTG* Enum = NULL;
    if (Depth > 32 || FAILED(Storage->EnumElements(0, NULL, 0, &Enum)))
        return Out;
    STATSTG Stat;
    ULONG Got = 0;
    while (Enum->Next(1, &Stat, &Got) == S_OK) {
        for (const OLECHAR* C = Stat.pwcsName; *C != 0; ++C)
            Out += std::to_string(*C) + ",";
        Out += ":" + std::to_string(Stat.type) + ":" + std::to_string(Stat.cbSize.QuadPart) + ";";
        IStream* Stream = NULL;
        IStorage* Sub = NULL;
        constexpr DWORD Mode = STGM_READ | STGM_SHARE_EXCLUSIVE;
        if (Stat.type == STGTY_STREAM && Storage->OpenStream(Stat.pwcsName, NULL, Mode, 0, &Stream) == S_OK) {
            char Buffer[512];
            ULONG Read = 0;
            ULONGLONG Total = 0;
            while (SUCCEEDED(Stream->Read(Buffer, sizeof Buffer, &Read)) && Read != 0)
                Total += Read;
            if (Total != Stat.cbSize.QuadPart)
                abort();
            Stream->Release();
        } else if (Stat.type == STGTY_STORAGE &&
                   Storage->OpenStorage(Stat.pwcsName, NULL, Mode, NULL, 0, &Sub) == S_OK) {
            Out += "(" + Walk(Sub, Depth + 1) + ")";
            Sub->Release();
        }
        CoTaskMemFree(Stat.pwcsName);
    }
    Enum->Release();
    return Out;
}

IStorage* Open(ILockBytes* Bytes)
{
    IStorage* Storage = NULL;
    StgOpenStorageOnILockBytes(Bytes, NULL, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, NULL, 0,
                               &Storage);
    return Storage;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 0x40000)
        return 0;
    ILockBytes* Bytes = NULL;
    if (FAILED(CreateILockBytesOnHGlobal(NULL, TRUE, &Bytes)))
        return 0;
    ULARGE_INTEGER Start = {};
    Bytes->WriteAt(Start, Data, (ULONG)Size, NULL);
    IStorage* Storage = Open(Bytes);
    if (Storage != NULL) {
        std::string Before = Walk(Storage, 0);
        // A commit writes the whole file anew, which must read back alike.
        if (Storage->Commit(STGC_DEFAULT) == S_OK) {
            Storage->Release();
            Storage = Open(Bytes);
            if (Storage == NULL || Walk(Storage, 0) != Before)
                abort();
        }
        if (Storage != NULL)
            Storage->Release();
    }
    Bytes->Release();
    return 0;
}
