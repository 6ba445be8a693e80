// The transfer table: entries under one lock, numbers counted up and never
// 0 or 0xFFFFFFFF, so that a record's "in the record" and "in the file"
// values never name an entry.
#include "support/records/itemtransfer.h"

#include "support/comptr.h"
#include "support/records/itemrecord.h"

#include <mutex>
#include <new>
#include <vector>

namespace {
struct ContentEntry {
    DWORD Number;
    IStream* Stream;
};
// Keyed by the memory, not by the stream pointer, so that a different stream object on the same
// global memory still finds the entry.
struct RecordEntry {
    HGLOBAL Memory;
    IStream* Stream;
};

// Guards both lists and the last number.
std::mutex TableLock;
std::vector<ContentEntry> Contents;
std::vector<RecordEntry> Records;
DWORD LastNumber = 0;

DWORD NextNumber()
{
    // The caller holds TableLock. After 0xFFFFFFFE the count passes over 0xFFFFFFFF and 0 and goes
    // on with 1.
    do
        LastNumber++;
    while (LastNumber == ItemContentInRecord || LastNumber == ItemContentInFile);
    return LastNumber;
}
}  // namespace

DWORD ItemTransfer_AddContent(IStream* content)
{
    if (content == NULL)
        return 0;
    std::lock_guard<std::mutex> Guard(TableLock);
    ContentEntry Entry{NextNumber(), content};
    try {
        // The reference is taken after the entry is stored, so a failed push has none to give
        // back. The lock is still held, so nobody can take the entry in between.
        Contents.push_back(Entry);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    content->AddRef();
    return Entry.Number;
}

IStream* ItemTransfer_TakeContent(DWORD number)
{
    std::lock_guard<std::mutex> Guard(TableLock);
    for (auto It = Contents.begin(); It != Contents.end(); ++It) {
        if (It->Number == number) {
            IStream* Stream = It->Stream;
            // No Release here: the table's reference passes to the caller. The pointer was copied
            // first because erase invalidates the iterator.
            Contents.erase(It);
            return Stream;
        }
    }
    return NULL;
}

HRESULT ItemTransfer_AddRecord(IStream* stream)
{
    HGLOBAL Memory = NULL;
    if (stream == NULL || FAILED(GetHGlobalFromStream(stream, &Memory)) || Memory == NULL)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> Guard(TableLock);
    // Entering the same memory twice keeps one entry and one reference, so it still counts for a
    // single load.
    for (const RecordEntry& Entry : Records)
        if (Entry.Memory == Memory)
            return S_OK;
    try {
        Records.push_back({Memory, stream});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    stream->AddRef();
    return S_OK;
}

bool ItemTransfer_TakeRecord(IStream* stream)
{
    HGLOBAL Memory = NULL;
    if (stream == NULL || FAILED(GetHGlobalFromStream(stream, &Memory)) || Memory == NULL)
        return false;
    // Declared outside the locked block, so that the table's reference is dropped after the lock
    // is.
    LvComPtr<IStream> Entered;
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        for (auto It = Records.begin(); It != Records.end(); ++It) {
            if (It->Memory == Memory) {
                Entered.Attach(It->Stream);
                Records.erase(It);
                break;
            }
        }
    }
    return Entered ? true : false;
}

void ItemTransfer_Clear()
{
    // The lists are swapped out under the lock and released after it, so that no stream's Release
    // runs while the table is locked.
    std::vector<ContentEntry> OldContents;
    std::vector<RecordEntry> OldRecords;
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        OldContents.swap(Contents);
        OldRecords.swap(Records);
        LastNumber = 0;
    }
    for (const ContentEntry& Entry : OldContents)
        Entry.Stream->Release();
    for (const RecordEntry& Entry : OldRecords)
        Entry.Stream->Release();
}
