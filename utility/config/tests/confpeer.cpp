// confpeer: a second process of a user with a configuration object made by
// class id, for the tests. It runs its words in order and prints one line
// for each:
//
//   get WORD           kvt, odma, client, ostra or notification: "WORD 0x%08X"
//   set WORD HEX       "set WORD 0x%08X" with the HRESULT
//   putstream N TEXT   writes TEXT at the start of stream slot N and commits
//   getstream N        "getstream TEXT" from the slot's position, or the error
#include "confkit.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {
const CLSID ClsidConfigObject = {0xA0483515, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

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
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    ILvKvtConfigObject* Config = NULL;
    HRESULT Hr = CoCreateInstance(ClsidConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject, (void**)&Config);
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
        } else {
            printf("unknown %s\n", W[i].c_str());
            Config->Release();
            return 2;
        }
    }
    Config->Release();
    return 0;
}
