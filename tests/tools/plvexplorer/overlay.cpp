/*
 * Loads the registered overlay identifiers once and asks them about one item at a time. Load keeps
 * those that gave both their icon and a priority, in key order, and holds a reference to each
 * until the destructor releases it. Show only reads that list, so without a Load before it no
 * identifier is asked.
 */
#include "overlay.h"

#include "handlers.h"
#include "record.h"

namespace {
constexpr LPCWSTR OverlayKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
}

Overlays::~Overlays()
{
    for (Identifier& I : m_identifiers)
        I.Object->Release();
}

void Overlays::Load()
{
    if (m_loaded)
        return;
    // Set before the key is opened, so a missing key is not tried again either.
    m_loaded = true;
    HKEY Key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, OverlayKey, 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return;
    for (const std::u16string& Name : SubkeysOf(Key)) {
        CLSID Class;
        if (!ClassOfDefault(Key, Name, Class)) {
            Record({"overlay", Utf8(Name), "no class id"});
            continue;
        }
        IShellIconOverlayIdentifier* Object = NULL;
        HRESULT Hr = CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IShellIconOverlayIdentifier,
                                      (void**)&Object);
        Record({"load", "ShellIconOverlayIdentifiers", GuidText(Class), Utf8(Name), HrText(Hr)});
        if (FAILED(Hr))
            continue;
        WCHAR File[MAX_PATH] = {};
        int Index = 0;
        DWORD Flags = 0;
        Hr = Object->GetOverlayInfo(File, MAX_PATH, &Index, &Flags);
        File[MAX_PATH - 1] = 0;
        Record({"GetOverlayInfo", Utf8(Name), HrText(Hr), Utf8(File), std::to_string(Index), std::to_string(Flags)});
        int Priority = 100;
        // After a failed GetOverlayInfo the priority is not asked for; its error is recorded in
        // both lines.
        HRESULT PriorityHr = SUCCEEDED(Hr) ? Object->GetPriority(&Priority) : Hr;
        Record({"GetPriority", Utf8(Name), HrText(PriorityHr), std::to_string(Priority)});
        if (FAILED(Hr) || FAILED(PriorityHr)) {
            Object->Release();
            continue;
        }
        m_identifiers.push_back({Name, Object, Priority});
    }
    RegCloseKey(Key);
}

void Overlays::Show(const std::u16string& Path)
{
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) {
        Record({"claims", Utf8(Path), "no such item"});
        return;
    }
    const Identifier* Shown = NULL;
    for (const Identifier& I : m_identifiers) {
        HRESULT Hr = I.Object->IsMemberOf(Path.c_str(), Attributes);
        Record({"IsMemberOf", Utf8(I.Key), Utf8(Path), std::to_string(Attributes), HrText(Hr)});
        // S_FALSE is also a success code but means no, hence the comparison with S_OK. The strict
        // < keeps the earlier of equals: of priorities 10, 5 and 5 the second is shown.
        if (Hr == S_OK && (Shown == NULL || I.Priority < Shown->Priority))
            Shown = &I;
    }
    Record({"claims", Utf8(Path), Shown != NULL ? Utf8(Shown->Key) : "-"});
}
