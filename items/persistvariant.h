// The binary image of a VARIANT that an item persist record carries for the
// item's Data value: the VARIANT's 16 bytes (type, reserved words, value),
// then what the type needs. Objects of the system's persistable classes
// travel as their IPersistStream image behind a 24-byte header {IID, u32
// kind, u32 image length}; streams and storages as their bytes. Nothing of
// the saving process's pointers is used on load: a type that would carry one
// and has no image comes back empty.
#pragma once

#include "com/com.h"

#include <vector>

// The header before an object's image.
constexpr ULONG PersistVariantCopyBytes = 16;
constexpr ULONG PersistVariantObjectHead = 24;

class PersistVariant {
public:
    // Refers to the VARIANT, which stays the caller's.
    explicit PersistVariant(VARIANT* variant) : m_variant(variant) {}
    virtual ~PersistVariant() = default;

    // The image; empty (and S_OK) for a type or object that has none.
    HRESULT SaveToBlock(std::vector<BYTE>& block) const;
    // The VARIANT (cleared first by the caller) from an image: E_INVALIDARG
    // below 16 bytes and for an object kind outside 1 to 8; an object whose
    // image is cut or cannot be made again leaves VT_EMPTY.
    HRESULT LoadFromBlock(ULONG size, const BYTE* block);

private:
    VARIANT* m_variant;
};
