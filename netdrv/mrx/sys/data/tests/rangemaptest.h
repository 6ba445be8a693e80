// Alice's (and Bob's) Home share of srv1 with their local stores on the test
// root's disk, the range-map and prefetch switches on, and views of the
// range-map list.
#pragma once

#include "rangemap.h"
#include "readcache.h"
#include "streamprefetch.h"
#include "workfiletest.h"

#include "fshelp.h"
#include "settings.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using RangeList = std::vector<std::pair<LONGLONG, ULONG>>;

// Entries come out in slot order, not sorted by offset, and empty slots are skipped, so the result
// can be shorter than Capacity.
inline RangeList RangesOf(const PlvRangeMap* Map)
{
    RangeList Out;
    for (LONG i = 0; i < Map->Prefetch.Ranges.Capacity; i++) {
        auto* R = static_cast<const PlvRange*>(Map->Prefetch.Ranges.Items[i]);
        if (R != NULL)
            Out.emplace_back(R->Offset, R->Length);
    }
    return Out;
}

// Text starts zeroed, so a formatter that leaves it untouched gives an empty string instead of a
// read through NULL. The bytes are copied by Length before AString_Free gives the buffer back.
inline std::string StreamText(const PlvRangeMap* Map)
{
    AString Text{};
    EXPECT_EQ(PlvRangeMap_Format(Map, &Text), STATUS_SUCCESS);
    std::string Out(Text.Buffer != NULL ? Text.Buffer : "", Text.Length);
    AString_Free(&Text);
    return Out;
}

class RangeMapTest : public WorkFileDiskTest {
protected:
    void SetUp() override
    {
        WorkFileDiskTest::SetUp();
        AddTestUser(S(), Root(), u"bob");
        S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_RAM_READ_CACHE)] = TRUE;
        S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_WORK_FILE_READS)] = TRUE;
        S()->ReadCacheLimit = PLV_DEFAULT_READ_CACHE_LIMIT;
        S()->PrefetchSize = PLV_DEFAULT_PREFETCH_LIMIT;
        S()->ReadCatchupWindow = PLV_DEFAULT_READ_CATCHUP_WINDOW;
        // Both users get the same object, write time and size (1 << 20 is 1048576 bytes), so a
        // lookup has to tell their opens apart by something else.
        for (WorkShare* Share : {&Alice, &Bob}) {
            Share->SetObject(u"Document-5");
            Share->Open.BasicInfo.LastWriteTime.QuadPart = Time;
            Share->Open.StandardInfo.EndOfFile.QuadPart = 1 << 20;
        }
        Bob.SetFile(u"\\Reports\\report.docx");
    }
    void TearDown() override
    {
        // Both calls work on S(), so they run before the base fixture is torn down.
        PlvFileReadSLSPrefetch_FreeAll(S());
        PlvFileReadRamCache_FreeAll(S());
        WorkFileDiskTest::TearDown();
    }

    // The Linux path of a user's temporary file of Document-5.
    std::filesystem::path TempDisk(const std::string& User, const std::string& Handle = "Document-5")
    {
        return TestDiskPath(Root(), "Temp\\" + User + "\\LVDrive\\srv1\\" + Handle + ".tmp");
    }
    // The NT form of the path TempDisk gives for the default handle. The two must change together,
    // or a map would name a different file from the one a test writes.
    std::u16string Temp16(const std::u16string& User)
    {
        return u"\\DosDevices\\C:\\Temp\\" + User + u"\\LVDrive\\srv1\\Document-5.tmp";
    }
    void WriteFile(const std::filesystem::path& Path, const std::string& Bytes)
    {
        // An ofstream creates no directories, so the parents are made first.
        std::filesystem::create_directories(Path.parent_path());
        std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
    }

    // A listed plain range map of the share's file.
    PlvRangeMap* AddMap(WorkShare& Share, const std::u16string& User, RangeList Ranges)
    {
        PlvRangeMap* Map = PlvRangeMap_New(Temp16(User).c_str(), &Share.Map.SysuserId, Share.Map.ServerName,
                                           Share.FcbExt.ObjectHandle);
        EXPECT_NE(Map, nullptr);
        // Time and size match what SetUp gave the open. A test that wants a stale map has to
        // change one side afterwards.
        Map->WriteTime = Time;
        Map->FileSize = Share.Open.StandardInfo.EndOfFile.QuadPart;
        for (const auto& R : Ranges)
            EXPECT_EQ(PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, R.first, R.second), STATUS_SUCCESS);
        PlvRangeMap_Append(S(), Map);
        return Map;
    }
    std::vector<PlvRangeMap*> Maps()
    {
        std::vector<PlvRangeMap*> Out;
        // The list is circular with its head as the end mark, so an empty list yields an empty
        // vector. No lock is taken here, so nothing may change the list during the walk.
        for (PLIST_ENTRY L = S()->PrefetchList.Flink; L != &S()->PrefetchList; L = L->Flink)
            Out.push_back(PlvRangeMap_FromLink(L));
        return Out;
    }
    PlvRangeMap* FindFor(WorkShare& Share)
    {
        // The lookup expects its caller to hold PlvGlobalLock. It is released before returning, so
        // the pointer is good only while nothing removes the map.
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        PlvRangeMap* Map = PlvRangeMap_FindForFileLocked(S(), &Share.Session, &Share.FcbExt);
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        return Map;
    }

    static constexpr LONGLONG Time = 1000;
    WorkShare Bob{"BOB"};
};
