// LISTEDITS replies as the driver writes them, for the tests of the
// console's edit sessions.
#pragma once

#include "netdrv/mrx/inc/plvmrxio.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

struct EditFields {
    USHORT Flags;
    USHORT CloseCount;
    ULONG MapHandle;
    const char16_t* Image;
    const char16_t* WorkPath;
    const char16_t* Handle;
    const char16_t* Name;
    const char16_t* Path;
};

// One record: the fixed part, then the path.
inline std::vector<BYTE> EditRecordBytes(const EditFields& F)
{
    std::u16string Path = F.Path;
    std::vector<BYTE> Bytes(PLV_EDIT_RECORD_FIXED + Path.size() * 2, 0);
    auto* R = (PlvEditRecord*)Bytes.data();
    R->RecordSize = (ULONG)Bytes.size();
    R->Flags = F.Flags;
    R->CloseCount = F.CloseCount;
    R->MapHandle = F.MapHandle;
    std::memcpy(R->ImageName, F.Image, std::char_traits<char16_t>::length(F.Image) * 2);
    std::memcpy(R->WorkPath, F.WorkPath, std::char_traits<char16_t>::length(F.WorkPath) * 2);
    std::memcpy(R->Handle, F.Handle, std::char_traits<char16_t>::length(F.Handle) * 2);
    std::memcpy(R->Name, F.Name, std::char_traits<char16_t>::length(F.Name) * 2);
    // The path's NUL takes the last two bytes of the fixed part's tail.
    std::memcpy(Bytes.data() + offsetof(PlvEditRecord, Path), Path.data(), Path.size() * 2);
    return Bytes;
}

// The records and the end mark.
inline std::vector<BYTE> EditReply(const std::vector<EditFields>& All)
{
    std::vector<BYTE> Out;
    for (const EditFields& F : All) {
        std::vector<BYTE> One = EditRecordBytes(F);
        Out.insert(Out.end(), One.begin(), One.end());
    }
    Out.resize(Out.size() + sizeof(ULONG), 0);
    return Out;
}
