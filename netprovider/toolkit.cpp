// The provider's toolkit: allocation, the pointer and token lists, text
// helpers, UTF-8 and percent-coding, registry helpers, message texts and
// the messages to the console.
#include "netprovider/plvnp.h"

#include "support/texthelpers.h"

namespace {
bool IsHex(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }
int HexValue(char C) { return C <= '9' ? C - '0' : (C | 0x20) - 'a' + 10; }
}

void* PlvNp_Alloc(SIZE_T Size) { return calloc(1, Size == 0 ? 1 : Size); }
void PlvNp_Free(void* Block) { free(Block); }

void PlvNp_FreeWiped(void* Block, SIZE_T Size)
{
    if (Block == nullptr)
        return;
    explicit_bzero(Block, Size);
    free(Block);
}

void PlvNp_FreeWipedText(char* Text)
{
    if (Text != nullptr)
        PlvNp_FreeWiped(Text, strlen(Text) + 1);
}

WCHAR* PlvNp_DupWide(const WCHAR* Text)
{
    if (Text == nullptr)
        return nullptr;
    SIZE_T Bytes = (wcslen(Text) + 1) * sizeof(WCHAR);
    auto* Copy = (WCHAR*)PlvNp_Alloc(Bytes);
    if (Copy != nullptr)
        memcpy(Copy, Text, Bytes);
    return Copy;
}

char* PlvNp_DupRange(const char* From, SIZE_T Length)
{
    auto* Out = (char*)PlvNp_Alloc(Length + 1);
    if (Out != nullptr) {
        if (Length > 0)
            memcpy(Out, From, Length);
        Out[Length] = 0;
    }
    return Out;
}

PlvNpList* PlvNp_NewList() { return (PlvNpList*)PlvNp_Alloc(sizeof(PlvNpList)); }

HRESULT PlvNp_ListAdd(PlvNpList* List, void* Item)
{
    if (List == nullptr)
        return E_POINTER;
    for (ULONG i = 0; i < List->Count; i++)
        if (List->Items[i] == nullptr) {
            List->Items[i] = Item;
            return S_OK;
        }
    if (List->Count == List->Capacity) {
        auto** Grown = (void**)PlvNp_Alloc((List->Capacity + 8) * sizeof(void*));
        if (Grown == nullptr)
            return E_OUTOFMEMORY;
        if (List->Items != nullptr)
            memcpy(Grown, List->Items, List->Count * sizeof(void*));
        PlvNp_Free(List->Items);
        List->Items = Grown;
        List->Capacity += 8;
    }
    List->Items[List->Count++] = Item;
    return S_OK;
}

HRESULT PlvNp_ListGet(PlvNpList* List, ULONG Index, void** Item)
{
    if (List == nullptr)
        return E_POINTER;
    if (Index >= List->Count)
        return E_INVALIDARG;
    *Item = List->Items[Index];
    return *Item == nullptr ? 1 : S_OK;
}

void PlvNp_ListFreeWith(PlvNpList* List, void (*Release)(void*))
{
    if (List == nullptr)
        return;
    for (ULONG i = 0; i < List->Count; i++)
        if (List->Items[i] != nullptr)
            Release(List->Items[i]);
    PlvNp_Free(List->Items);
    PlvNp_Free(List);
}

void PlvNp_ListFree(PlvNpList* List) { PlvNp_ListFreeWith(List, PlvNp_Free); }

PlvNpTokenList* PlvNp_NewTokenList(const WCHAR* Text, WCHAR Separator)
{
    auto* List = (PlvNpTokenList*)PlvNp_Alloc(sizeof(PlvNpTokenList));
    if (List == nullptr)
        return nullptr;
    List->Copy = PlvNp_DupWide(Text != nullptr ? Text : u"");
    if (List->Copy == nullptr) {
        PlvNp_Free(List);
        return nullptr;
    }
    List->Length = (ULONG)wcslen(List->Copy);
    List->Count = List->Length == 0 ? 0 : 1;
    for (ULONG i = 0; i < List->Length; i++)
        if (List->Copy[i] == Separator) {
            List->Copy[i] = 0;
            List->Count++;
        }
    return List;
}

BOOL PlvNp_TokenListHasItems(const PlvNpTokenList* List) { return List != nullptr && List->Count != 0; }

const WCHAR* PlvNp_NextToken(const PlvNpTokenList* List, ULONG* Cursor)
{
    if (List == nullptr || *Cursor == 0 || *Cursor > List->Count) {
        *Cursor = 0;
        return nullptr;
    }
    const WCHAR* At = List->Copy;
    for (ULONG i = 1; i < *Cursor; i++)
        At += wcslen(At) + 1;
    if (*Cursor > 1)
        while (*At == u' ')
            At++;
    *Cursor = *Cursor == List->Count ? 0 : *Cursor + 1;
    return At;
}

void PlvNp_FreeTokenList(PlvNpTokenList* List)
{
    if (List == nullptr)
        return;
    PlvNp_Free(List->Copy);
    PlvNp_Free(List);
}

int PlvNp_CompareText(const WCHAR* A, const WCHAR* B, BOOL IgnoreCase)
{
    if (A == nullptr || B == nullptr)
        return A == B ? 0 : (A == nullptr ? -1 : 1);
    return IgnoreCase ? _wcsicmp(A, B) : wcscmp(A, B);
}

int PlvNp_PrefixCompare(const WCHAR* A, const WCHAR* B, SIZE_T Count)
{
    if (A == nullptr || wcsnlen(A, Count) < Count)
        return -1;
    return _wcsnicmp(A, B, Count);
}

const WCHAR* PlvNp_IsPlvUncName(const WCHAR* Name)
{
    return PlvNp_PrefixCompare(Name, u"\\\\PLV@", 6) == 0 ? Name + 6 : nullptr;
}

BOOL PlvNp_CopyText(WCHAR* Out, SIZE_T Chars, const WCHAR* Text)
{
    if (Chars == 0)
        return FALSE;
    SIZE_T N = Text == nullptr ? 0 : wcslen(Text);
    BOOL Fits = N < Chars;
    if (!Fits)
        N = Chars - 1;
    if (N != 0)
        memcpy(Out, Text, N * sizeof(WCHAR));
    Out[N] = 0;
    return Fits;
}

BOOL PlvNp_SplitDomainUser(const WCHAR* Text, WCHAR* Domain, SIZE_T DomainChars, WCHAR* User, SIZE_T UserChars)
{
    const WCHAR* Slash = wcschr(Text, u'\\');
    if (Slash == nullptr) {
        Domain[0] = 0;
        return PlvNp_CopyText(User, UserChars, Text);
    }
    SIZE_T N = (SIZE_T)(Slash - Text);
    if (N >= DomainChars)
        return FALSE;
    memcpy(Domain, Text, N * sizeof(WCHAR));
    Domain[N] = 0;
    return PlvNp_CopyText(User, UserChars, Slash + 1);
}

int PlvNp_FormatResource(WCHAR* Out, SIZE_T Chars, UINT Id, ...)
{
    WCHAR Format[512];
    Out[0] = 0;
    if (LoadStringW(PlvNp_Module.ResourceInstance, Id, Format, 512) <= 0)
        return 0;
    va_list Args;
    va_start(Args, Id);
    int N = _vsnwprintf(Out, Chars, Format, Args);
    va_end(Args);
    if (N < 0) {
        Out[Chars - 1] = 0;
        N = (int)Chars - 1;
    }
    return N;
}

// The toolkit's blocks are the C heap's, as the family's copies are.
char* PlvNp_WideToUtf8Owned(const WCHAR* Text) { return Wide_ToNarrowCopy(Text, CP_UTF8); }

WCHAR* PlvNp_Utf8ToWideOwned(const char* Text) { return Narrow_ToWideCopy(Text, CP_UTF8); }

char* PlvNp_UrlEscape(const char* Text, ULONG Switches)
{
    static const char Reserved[] = "!#$&'()*+,/:;=?@[]";
    SIZE_T N = strlen(Text);
    auto* Out = (char*)PlvNp_Alloc(3 * N + 1);
    if (Out == nullptr)
        return nullptr;
    char* At = Out;
    for (const char* C = Text; *C != 0; C++) {
        unsigned char B = (unsigned char)*C;
        bool Keep = (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || (B >= '0' && B <= '9') || B == '-' ||
                    B == '.' || B == '_' || B == '~' || ((Switches & 0x2) && B == '\\') ||
                    ((Switches & 0x1) && strchr(Reserved, B) != nullptr);
        if (Keep) {
            *At++ = (char)B;
        } else {
            static const char Digits[] = "0123456789ABCDEF";
            *At++ = '%';
            *At++ = Digits[B >> 4];
            *At++ = Digits[B & 15];
        }
    }
    *At = 0;
    return Out;
}

char* PlvNp_UrlUnescape(const char* Text, ULONG Switches)
{
    auto* Out = (char*)PlvNp_Alloc(strlen(Text) + 1);
    if (Out == nullptr)
        return nullptr;
    char* At = Out;
    for (const char* C = Text; *C != 0;) {
        if ((Switches & 0x1) && *C == '+') {
            *At++ = ' ';
            C++;
        } else if (*C != '%') {
            *At++ = *C++;
        } else if (C[1] == 0 || C[2] == 0) {
            // A percent sign with fewer than two characters after it stays.
            *At++ = *C++;
        } else if (IsHex(C[1])) {
            int Value = HexValue(C[1]);
            if (IsHex(C[2]))
                Value = Value * 16 + HexValue(C[2]);
            *At++ = Value >= 1 && Value <= 255 ? (char)Value : C[1];
            C += 3;
        } else {
            *At++ = C[1];
            C += 2;
        }
    }
    *At = 0;
    return Out;
}

const WCHAR* PlvNp_FindValueByData(HKEY Root, const WCHAR* Path, const WCHAR* Data, WCHAR* Name, DWORD NameChars)
{
    HKEY Key;
    if (RegOpenKeyExW(Root, Path, 0, KEY_QUERY_VALUE, &Key) != ERROR_SUCCESS)
        return nullptr;
    const WCHAR* Found = nullptr;
    for (DWORD i = 0; i < 256 && Found == nullptr; i++) {
        WCHAR Value[256];
        DWORD Chars = NameChars, Type = 0, Size = sizeof Value - sizeof(WCHAR);
        if (RegEnumValueW(Key, i, Name, &Chars, nullptr, &Type, (LPBYTE)Value, &Size) != ERROR_SUCCESS)
            break;
        Value[Size / sizeof(WCHAR)] = 0;
        if (Type == REG_SZ && _wcsicmp(Value, Data) == 0)
            Found = Name;
    }
    RegCloseKey(Key);
    return Found;
}

DWORD PlvNp_ReadString(HKEY Root, const WCHAR* Path, const WCHAR* Value, WCHAR* Out, DWORD Chars,
                       const WCHAR* Default)
{
    HKEY Key;
    LSTATUS Status = RegOpenKeyExW(Root, Path, 0, KEY_QUERY_VALUE, &Key);
    if (Status == ERROR_SUCCESS) {
        DWORD Size = (Chars - 1) * sizeof(WCHAR), Type = 0;
        Status = RegQueryValueExW(Key, Value, nullptr, &Type, (LPBYTE)Out, &Size);
        RegCloseKey(Key);
        if (Status == ERROR_SUCCESS && Type != REG_SZ && Type != REG_EXPAND_SZ)
            Status = ERROR_INVALID_DATA;
        if (Status == ERROR_SUCCESS) {
            Out[Size / sizeof(WCHAR)] = 0;
            return ERROR_SUCCESS;
        }
    }
    PlvNp_CopyText(Out, Chars, Default != nullptr ? Default : u"");
    return (DWORD)Status;
}

DWORD PlvNp_ReadDword(HKEY Root, const WCHAR* Path, const WCHAR* Value, DWORD Default)
{
    HKEY Key;
    if (RegOpenKeyExW(Root, Path, 0, KEY_QUERY_VALUE, &Key) != ERROR_SUCCESS)
        return Default;
    DWORD Data = 0, Size = sizeof Data, Type = 0;
    LSTATUS Status = RegQueryValueExW(Key, Value, nullptr, &Type, (LPBYTE)&Data, &Size);
    RegCloseKey(Key);
    return Status == ERROR_SUCCESS && Type == REG_DWORD ? Data : Default;
}

WCHAR* PlvNp_ReadStringCopy(HKEY Root, const WCHAR* Path, const WCHAR* Value)
{
    WCHAR Text[513];
    if (PlvNp_ReadString(Root, Path, Value, Text, 513, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return PlvNp_DupWide(Text);
}

HKEY PlvNp_OpenMachineKey(const WCHAR* Path)
{
    HKEY Key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path, 0, KEY_QUERY_VALUE, &Key) == ERROR_SUCCESS ? Key : NULL;
}

BOOL PlvNp_ReadMachineList(const WCHAR* Path, const WCHAR* Value, WCHAR* List, DWORD Chars)
{
    memset(List, 0, Chars * sizeof(WCHAR));
    HKEY Key = PlvNp_OpenMachineKey(Path);
    if (Key == NULL)
        return FALSE;
    // Two characters stay zero, so a value stored without its final empty
    // string still ends the list.
    DWORD Size = (Chars - 2) * sizeof(WCHAR), Type = 0;
    LSTATUS Status = RegQueryValueExW(Key, Value, nullptr, &Type, (LPBYTE)List, &Size);
    RegCloseKey(Key);
    if (Status == ERROR_SUCCESS && Type == REG_MULTI_SZ)
        return TRUE;
    memset(List, 0, Chars * sizeof(WCHAR));
    return FALSE;
}

HKEY PlvNp_CreateMachineKey(const WCHAR* Path)
{
    HKEY Key;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, Path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                           &Key, nullptr) == ERROR_SUCCESS
               ? Key
               : NULL;
}

LSTATUS PlvNp_WriteValue(HKEY Key, const WCHAR* Value, DWORD Type, const void* Data, DWORD Size)
{
    return RegSetValueExW(Key, Value, 0, Type, (const BYTE*)Data, Size);
}

BOOL PlvNp_IsWindowClass(HWND Window, const WCHAR* Class)
{
    WCHAR Name[128];
    return Window != NULL && GetClassNameW(Window, Name, 128) > 0 && _wcsicmp(Name, Class) == 0;
}

BOOL PlvNp_SendConsoleMessage(HWND Console, const WCHAR* Title, const WCHAR* Text)
{
    SIZE_T TitleBytes = (wcslen(Title) + 1) * sizeof(WCHAR), TextBytes = (wcslen(Text) + 1) * sizeof(WCHAR);
    if (TitleBytes + TextBytes >= 512)
        return FALSE;
    BYTE Data[36 + 512] = {};
    memcpy(Data + 24, Title, TitleBytes);
    memcpy(Data + 24 + TitleBytes, Text, TextBytes);
    COPYDATASTRUCT Copy;
    Copy.dwData = 3;    // COPYDATA_ALERT
    Copy.cbData = (DWORD)(36 + TitleBytes + TextBytes);
    Copy.lpData = Data;
    HWND Sender = CreateWindowExW(0, u"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                  PlvNp_Module.WindowInstance, nullptr);
    SendMessageW(Console, WM_COPYDATA, (WPARAM)Sender, (LPARAM)&Copy);
    if (Sender != NULL)
        DestroyWindow(Sender);
    return TRUE;
}

const WCHAR* PlvNp_NetErrorName(DWORD Error)
{
    static const struct {
        DWORD Code;
        const WCHAR* Name;
    } Names[] = {{5, u"ERROR_ACCESS_DENIED"},          {67, u"ERROR_BAD_NET_NAME"},
                 {86, u"ERROR_INVALID_PASSWORD"},      {121, u"ERROR_SEM_TIMEOUT"},
                 {1201, u"ERROR_CONNECTION_UNAVAIL"},  {1203, u"ERROR_NO_NET_OR_BAD_PATH"},
                 {1222, u"ERROR_NO_NETWORK"},          {1223, u"ERROR_CANCELLED"},
                 {1225, u"ERROR_CONNECTION_REFUSED"},  {1229, u"ERROR_CONNECTION_INVALID"},
                 {1231, u"ERROR_NETWORK_UNREACHABLE"}, {1232, u"ERROR_HOST_UNREACHABLE"},
                 {10050, u"WSAENETDOWN"},              {11001, u"WSAHOST_NOT_FOUND"},
                 {11004, u"WSANO_DATA"}};
    for (const auto& N : Names)
        if (N.Code == Error)
            return N.Name;
    static thread_local WCHAR Other[24];
    _snwprintf(Other, 24, u"Code %d", (int)Error);
    return Other;
}

int PlvNp_MessageBox(HWND Window, UINT Style, UINT Id, ...)
{
    WCHAR Caption[80], Format[512], Text[512];
    if (LoadStringW(PlvNp_Module.ResourceInstance, 101, Caption, 80) <= 0 ||
        LoadStringW(PlvNp_Module.ResourceInstance, Id, Format, 512) <= 0)
        return IDABORT;
    va_list Args;
    va_start(Args, Id);
    if (_vsnwprintf(Text, 512, Format, Args) < 0)
        Text[511] = 0;
    va_end(Args);
    return MessageBoxW(Window, Text, Caption, Style);
}

void PlvNp_ConsoleMessage(HWND Console, UINT Id, ...)
{
    WCHAR Format[512], Text[512];
    if (LoadStringW(PlvNp_Module.ResourceInstance, Id, Format, 512) <= 0)
        return;
    va_list Args;
    va_start(Args, Id);
    if (_vsnwprintf(Text, 512, Format, Args) < 0)
        Text[511] = 0;
    va_end(Args);
    if (Text[0] != 0)
        PlvNp_SendConsoleMessage(Console, u"", Text);
}
