// cipherpeer: a second process of a user with a crypt object made by class
// id, for the tests. It runs its words in order and prints one line each:
//
//   key TEXT        "key 0x%08X": SetKey with the text's bytes
//   encrypt TEXT    "encrypt 0x%08X CIPHER": EncryptString
//   decrypt CIPHER  "decrypt 0x%08X TEXT": DecryptString
//   read TARGET     "read 0x%08X DOMAIN USER SECRET": ReadCredential, the
//                   secret in hex
#include "cipherkit.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {
const CLSID ClsidCipherKit = {0xA0493514, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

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

std::string Narrow(const WCHAR* Text)
{
    std::string Out;
    for (; Text != NULL && *Text != 0; Text++)
        Out += (char)*Text;
    return Out;
}
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    ILvCryptHelper* Crypt = NULL;
    HRESULT Hr = CoCreateInstance(ClsidCipherKit, NULL, CLSCTX_INPROC_SERVER, IID_ILvCryptHelper, (void**)&Crypt);
    if (FAILED(Hr)) {
        printf("create 0x%08X\n", (unsigned)Hr);
        return 1;
    }
    std::vector<std::u16string> W = Words(lpCmdLine);
    for (size_t i = 0; i + 1 < W.size(); i += 2) {
        const std::u16string& Word = W[i];
        const std::u16string& Argument = W[i + 1];
        LPWSTR Result = NULL;
        if (Word == u"key") {
            std::string Key = Narrow(Argument.c_str());
            printf("key 0x%08X\n", (unsigned)Crypt->SetKey((const BYTE*)Key.data(), (DWORD)Key.size()));
        } else if (Word == u"encrypt" || Word == u"decrypt") {
            Hr = Word == u"encrypt" ? Crypt->EncryptString(Argument.c_str(), &Result)
                                    : Crypt->DecryptString(Argument.c_str(), &Result);
            printf("%s 0x%08X %s\n", Narrow(Word.c_str()).c_str(), (unsigned)Hr, Narrow(Result).c_str());
            if (Result != NULL)
                Crypt->FreeMemory(Result);
        } else if (Word == u"read") {
            LPWSTR Domain = NULL, User = NULL;
            BYTE* Secret = NULL;
            DWORD Length = 0;
            Hr = Crypt->ReadCredential(Argument.c_str(), &Domain, &User, &Secret, &Length);
            printf("read 0x%08X %s %s ", (unsigned)Hr, Narrow(Domain).c_str(), Narrow(User).c_str());
            for (DWORD B = 0; B < Length; B++)
                printf("%02x", Secret[B]);
            printf("\n");
            for (void* Block : {(void*)Domain, (void*)User, (void*)Secret})
                if (Block != NULL)
                    Crypt->FreeMemory(Block);
        }
    }
    Crypt->Release();
    return 0;
}
