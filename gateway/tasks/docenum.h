// The server side of the bulk downloads and the replication: the starting
// items a task was handed (CDocListEnum) and the depth-first walk below one
// of them (CDocEnum), which lists each collection through the collection
// listing task as it goes. Everything runs on the thread of the handler's
// event window.
#pragma once

#include "gateway/base/advisesink.h"

#include "support/wstring.h"

#include <vector>

class CConnectStatusDialog;
class CGatewaySettings;
class CLVAccessData;

// An item's kind: its class, except for a custom class (33 to 255) whose
// record names its base class in the text property "LVClient BaseType".
int KindOfRecord(const BYTE* record);
// The parent type an item object of the item library reports for the
// record (ParentTypeNum); 2 when it reports 0 or cannot be made.
int ParentTypeOfRecord(const BYTE* record);
// The local name of a record (at most 259 characters, in name): a
// document-kind record of a custom class is named as a plain document
// unless keepClass is set. FALSE when the record has neither title nor
// document name.
BOOL LocalNameOfRecord(const BYTE* record, BOOL keepClass, WString& name);

// An item's modification time as the walks hand it out: DOS time in the
// high 16 bits, DOS date in the low 16 bits.
DWORD ModificationTimeOfRecord(const BYTE* record);

class CDocListEnum {
public:
    CDocListEnum() = default;
    CDocListEnum(const CDocListEnum&) = delete;
    CDocListEnum& operator=(const CDocListEnum&) = delete;

    // The records lie back to back, each starting with its size. 0 when a
    // record has neither local name nor title or a size below a record's
    // header (the list then counts 0), or when memory is short.
    int Fill(const BYTE* records, int count, BOOL nameOption);
    // The next item's local name, or NULL after the last.
    const WCHAR* Next(const WCHAR** title, DWORD* number, int* type, int* kind, int* size, DWORD* time);
    // 1 when the item last handed out has a client-data text, copied to text.
    int LastClientData(WString& text) const;
    void Rewind() { m_next = 0; }
    int Count() const { return m_count; }

private:
    int m_count = 0;
    int m_next = 0;
    // N texts each, zero-terminated, one after the other; the offsets say
    // where each starts.
    std::vector<WCHAR> m_names, m_titles, m_clientData;
    std::vector<size_t> m_nameAt, m_titleAt, m_clientDataAt;
    std::vector<DWORD> m_numbers;
    std::vector<WORD> m_types, m_kinds;
    std::vector<int> m_sizes;
    std::vector<DWORD> m_times;
};

class CDocEnum {
public:
    // The level blocks a walk may hold: deeper collections end the walk.
    static constexpr int LevelLimit = 40;
    // The ".." entry's number.
    static constexpr DWORD ParentEntry = 0xFFFFFFFF;

    CDocEnum(const WCHAR* name, DWORD number, int type, int kind, int size, DWORD time, BOOL nameOption);
    ~CDocEnum();
    CDocEnum(const CDocEnum&) = delete;
    CDocEnum& operator=(const CDocEnum&) = delete;

    // The objects a listing needs; the dialog may be NULL. 1.
    int Attach(CAdviseSink* owner, CLVAccessData* accessData, CGatewaySettings* settings,
               CConnectStatusDialog* dialog);
    // Reports the current item and moves on: its name, or NULL at the end
    // of the walk or after an error, which then stands in *error (0 for
    // the normal end). A collection's children are listed here, with the
    // settings' EnableCache set to useCache for the listing.
    const WCHAR* Next(int* kind, int* error, DWORD* number, int* type, int* size, DWORD* time,
                      CConnectStatusDialog* dialog, BOOL useCache);
    // The entries of a level (-1: the level last advanced); 0 for a level
    // not on the stack.
    int LevelCount(int level) const;

    // Items handed out, and where the walk last advanced.
    int handedOut = 0;
    int progressLevel = 0, progressIndex = 0, progressCount = 0;
    // Set by Next when it has just listed a collection's children.
    BOOL listedChildren = FALSE;

private:
    // LVOSTR_SUCCESS or the listing's error; a level is pushed either way.
    int ListChildren(CConnectStatusDialog* dialog, BOOL useCache);
    // An empty level for the collection (count 0), or one holding records.
    int PushLevel(const BYTE* records, DWORD size, int count);
    void Advance();
    BOOL OnStack(int type, DWORD number) const;

    DWORD m_number;
    int m_type, m_kind, m_size;
    DWORD m_time;
    WCHAR m_name[260];
    WCHAR m_handedName[260];
    BOOL m_nameOption;
    HGLOBAL m_levels[LevelLimit] = {};
    // Where the next record of each level starts in its block.
    DWORD m_cursor[LevelLimit] = {};
    int m_depth = 0;
    CAdviseSink* m_owner = NULL;
    CLVAccessData* m_accessData = NULL;
    CGatewaySettings* m_settings = NULL;
    CConnectStatusDialog* m_dialog = NULL;
};
