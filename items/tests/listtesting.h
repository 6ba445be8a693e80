// Item-list images for the enumerator's tests: 40-byte records with the
// header fields the walk reads, back to back with a closing 0.
#pragma once

#include "com/com.h"

#include <cstring>
#include <string>
#include <vector>

struct ListRecord {
    WORD Type;
    DWORD Handle;
    DWORD Parent;
    DWORD ParentCount = 0;
    WORD Version = 0;
};

inline void ListPut32(std::string& image, size_t at, DWORD value)
{
    for (int I = 0; I < 4; I++)
        image[at + I] = (char)(value >> (8 * I));
}

inline std::string ListImage(const std::vector<ListRecord>& records, bool terminated = true)
{
    std::string Image;
    for (const ListRecord& R : records) {
        size_t At = Image.size();
        Image.append(40, '\0');
        ListPut32(Image, At, 40);
        Image[At + 4] = (char)R.Version;
        Image[At + 5] = (char)(R.Version >> 8);
        Image[At + 6] = (char)R.Type;
        Image[At + 7] = (char)(R.Type >> 8);
        ListPut32(Image, At + 24, R.Parent);
        ListPut32(Image, At + 28, R.ParentCount);
        ListPut32(Image, At + 32, R.Handle);
    }
    if (terminated)
        Image.append(4, '\0');
    return Image;
}

// The image in a movable global block, as the loader gets it.
inline HGLOBAL ListMemory(const std::string& image)
{
    HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, image.size() + 2);
    if (Memory == NULL)
        return NULL;
    memcpy(GlobalLock(Memory), image.data(), image.size());
    GlobalUnlock(Memory);
    return Memory;
}
