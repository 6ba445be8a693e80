// confpeer: a second process of a user with a configuration object made by
// class id, for the tests. It runs its words in order and prints one line
// for each:
//
//   get WORD           kvt, odma, client, ostra or notification: "WORD 0x%08X"
//   set WORD HEX       "set WORD 0x%08X" with the HRESULT
//   putstream N TEXT   writes TEXT at the start of stream slot N and commits
//   getstream N        "getstream TEXT" from the slot's position, or the error
//   putstorage N TEXT  a new storage of storage slot N (writer's hold) with
//                      TEXT in its stream "Text", committed and saved
//   getstorage N       "getstorage TEXT" of the slot's stream "Text", or the error
//   current N          "current 0x%08X": IsStorageCurrent
//   hold N             takes the writer's hold of slot N and keeps it
//   savestorage N      "savestorage 0x%08X": saves this process's copy of slot N
#include "confkit.h"
#include "ole32/ole32.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Words(const WCHAR* Line)
{
    std::vector<std::string> Out;
    std::string Word;
    for (; ; Line++) {
        if (*Line == u' ' || *Line == 0) {
            if (!Word.empty())
                Out.push_back(Word);
            Word.clear();
            if (*Line == 0)
                return Out;
        } else {
            Word += (char)*Line;
        }
    }
}

HRESULT Flag(ILvKvtConfigObject* Config, const std::string& Name, DWORD* Value, const DWORD* NewValue)
{
    struct Pair {
        const char* Name;
        HRESULT (ILvKvtConfigObject::*Get)(DWORD*);
        HRESULT (ILvKvtConfigObject::*Set)(DWORD);
    } Pairs[] = {
        {"kvt", &ILvKvtConfigObject::GetKvtGlobalFlags, &ILvKvtConfigObject::SetKvtGlobalFlags},
        {"odma", &ILvKvtConfigObject::GetOdmaGlobalFlags, &ILvKvtConfigObject::SetOdmaGlobalFlags},
        {"client", &ILvKvtConfigObject::GetClientGlobalFlags, &ILvKvtConfigObject::SetClientGlobalFlags},
        {"ostra", &ILvKvtConfigObject::GetOstraGlobalFlags, &ILvKvtConfigObject::SetOstraGlobalFlags},
        {"notification", &ILvKvtConfigObject::GetNotification, &ILvKvtConfigObject::SetNotification},
    };
    for (const Pair& P : Pairs)
        if (Name == P.Name)
            return NewValue != NULL ? (Config->*P.Set)(*NewValue) : (Config->*P.Get)(Value);
    return E_INVALIDARG;
}

HRESULT PutStorage(ILvKvtConfigObject* Config, LONG Slot, const std::string& Text)
{
    IStorage* Storage = NULL;
    HRESULT Hr = Config->OpenStorage(Slot, 0x80000001, &Storage);
    if (FAILED(Hr))
        return Hr;
    IStream* Stream = NULL;
    Hr = Storage->CreateStream(u"Text", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &Stream);
    if (SUCCEEDED(Hr)) {
        Hr = Stream->Write(Text.data(), (ULONG)Text.size(), NULL);
        Stream->Release();
    }
    if (SUCCEEDED(Hr))
        Hr = Storage->Commit(STGC_DEFAULT);
    if (SUCCEEDED(Hr))
        Hr = Config->SaveStorage(Slot, Storage);
    Storage->Release();
    return Hr;
}

HRESULT GetStorage(ILvKvtConfigObject* Config, LONG Slot, std::string& Text)
{
    IStorage* Storage = NULL;
    HRESULT Hr = Config->OpenStorage(Slot, 0, &Storage);
    if (FAILED(Hr))
        return Hr;
    IStream* Stream = NULL;
    Hr = Storage->OpenStream(u"Text", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &Stream);
    if (SUCCEEDED(Hr)) {
        char Buffer[256];
        ULONG Got = 0;
        Hr = Stream->Read(Buffer, sizeof Buffer, &Got);
        Text.assign(Buffer, Got);
        Stream->Release();
    }
    Storage->Release();
    return Hr;
}
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    ILvKvtConfigObject* Config = NULL;
    HRESULT Hr = CoCreateInstance(CLSID_ConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject, (void**)&Config);
    if (FAILED(Hr)) {
        printf("create 0x%08X\n", (unsigned)Hr);
        return 1;
    }
    std::vector<std::string> W = Words(lpCmdLine);
    for (size_t i = 0; i < W.size(); i++) {
        if (W[i] == "get" && i + 1 < W.size()) {
            DWORD Value = 0;
            Hr = Flag(Config, W[i + 1], &Value, NULL);
            printf("%s 0x%08X 0x%08X\n", W[i + 1].c_str(), (unsigned)Value, (unsigned)Hr);
            i += 1;
        } else if (W[i] == "set" && i + 2 < W.size()) {
            DWORD Value = (DWORD)strtoul(W[i + 2].c_str(), nullptr, 16);
            printf("set %s 0x%08X\n", W[i + 1].c_str(), (unsigned)Flag(Config, W[i + 1], NULL, &Value));
            i += 2;
        } else if (W[i] == "putstream" && i + 2 < W.size()) {
            IStream* Stream = NULL;
            Hr = Config->OpenStream(atoi(W[i + 1].c_str()), 1, NULL, &Stream);
            if (SUCCEEDED(Hr)) {
                LARGE_INTEGER Start = {};
                ULARGE_INTEGER Size = {};
                Size.QuadPart = W[i + 2].size();
                Stream->Seek(Start, STREAM_SEEK_SET, NULL);
                Stream->SetSize(Size);
                Stream->Write(W[i + 2].data(), (ULONG)W[i + 2].size(), NULL);
                Hr = Stream->Commit(0);
                Stream->Release();
            }
            printf("putstream 0x%08X\n", (unsigned)Hr);
            i += 2;
        } else if (W[i] == "getstream" && i + 1 < W.size()) {
            IStream* Stream = NULL;
            Hr = Config->OpenStream(atoi(W[i + 1].c_str()), 0, NULL, &Stream);
            std::string Text;
            if (SUCCEEDED(Hr)) {
                char Buffer[256];
                ULONG Got = 0;
                Stream->Read(Buffer, sizeof Buffer, &Got);
                Text.assign(Buffer, Got);
                Stream->Release();
                printf("getstream %s\n", Text.c_str());
            } else {
                printf("getstream error 0x%08X\n", (unsigned)Hr);
            }
            i += 1;
        } else if (W[i] == "putstorage" && i + 2 < W.size()) {
            printf("putstorage 0x%08X\n", (unsigned)PutStorage(Config, atoi(W[i + 1].c_str()), W[i + 2]));
            i += 2;
        } else if (W[i] == "getstorage" && i + 1 < W.size()) {
            std::string Text;
            Hr = GetStorage(Config, atoi(W[i + 1].c_str()), Text);
            if (SUCCEEDED(Hr))
                printf("getstorage %s\n", Text.c_str());
            else
                printf("getstorage error 0x%08X\n", (unsigned)Hr);
            i += 1;
        } else if (W[i] == "current" && i + 1 < W.size()) {
            printf("current 0x%08X\n", (unsigned)Config->IsStorageCurrent(atoi(W[i + 1].c_str())));
            i += 1;
        } else if (W[i] == "hold" && i + 1 < W.size()) {
            IStorage* Storage = NULL;
            Hr = Config->OpenStorage(atoi(W[i + 1].c_str()), 0x80000010, &Storage);
            if (Storage != NULL)
                Storage->Release();
            printf("hold 0x%08X\n", (unsigned)Hr);
            i += 1;
        } else if (W[i] == "savestorage" && i + 1 < W.size()) {
            IStorage* Storage = NULL;
            Hr = Config->CreateStorage(atoi(W[i + 1].c_str()), &Storage);
            if (SUCCEEDED(Hr)) {
                Hr = Config->SaveStorage(atoi(W[i + 1].c_str()), Storage);
                Storage->Release();
            }
            printf("savestorage 0x%08X\n", (unsigned)Hr);
            i += 1;
        } else {
            printf("unknown %s\n", W[i].c_str());
            Config->Release();
            return 2;
        }
    }
    Config->Release();
    return 0;
}
