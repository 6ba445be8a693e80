// A BSTR holder with an optional narrow copy. Assignments answer 1 for
// success and 0 when the BSTR cannot be allocated.
#pragma once

#include "com/com.h"
#include "support/comerror.h"

// A new BSTR copy of text into *out (the caller's; "" for a NULL text), as a
// getter hands out a member: E_POINTER without out, E_OUTOFMEMORY.
HRESULT Bstr_CopyChecked(const WCHAR* text, BSTR* out);

// A BSTR of its own, freed with the holder.
class LvBstr {
public:
    explicit LvBstr(const WCHAR* text = NULL);
    LvBstr(const LvBstr&) = delete;
    LvBstr& operator=(const LvBstr&) = delete;
    ~LvBstr();

    int Assign(const WCHAR* text) { return Assign(Bstr, text); }
    // Replaces the BSTR by a copy of text (NULL leaves it empty, NULL); 1,
    // or 0 when no memory, with the old text kept. text may be the BSTR itself.
    static int Assign(BSTR& bstr, const WCHAR* text);

    // The empty slot for an out-parameter that fills it with a BSTR.
    BSTR* Put()
    {
        Reset();
        return &Bstr;
    }
    BSTR Get() const { return Bstr; }
    void Reset()
    {
        SysFreeString(Bstr);
        Bstr = NULL;
    }
    // Takes over a BSTR the caller owns, freeing what was held.
    void Attach(BSTR bstr)
    {
        if (bstr != Bstr)
            SysFreeString(Bstr);
        Bstr = bstr;
    }
    BSTR Detach()
    {
        BSTR Held = Bstr;
        Bstr = NULL;
        return Held;
    }
    // A new copy into the caller's out-parameter ("" when none is held).
    HRESULT CopyTo(BSTR* out) const { return Bstr_CopyChecked(Bstr, out); }

    BSTR Bstr;
};

// Appends at most n characters of text (n < 0: up to its zero) to *target
// through one buffer of the summed length: S_OK (also for a NULL text, which
// leaves *target as it is), E_POINTER without a target, E_OUTOFMEMORY with
// *target unchanged.
HRESULT Bstr_AppendN(BSTR* target, const WCHAR* text, int n);

class BString {
public:
    BString(const WCHAR* text = NULL);
    BString(const BString&) = delete;
    BString& operator=(const BString&) = delete;
    ~BString();

    void Clear();
    int Assign(const WCHAR* text);
    int AssignN(const WCHAR* text, int n);
    int AssignAnsi(const char* text);
    int AssignAnsiN(const char* text, int n);
    // n bytes of UTF-8, or n = -1 for the text up to its zero.
    int AssignUtf8(const char* bytes, int n);
    HRESULT Append(const WCHAR* text);
    // The text, then the old content; when that cannot be stored the
    // string is left empty and the answer is false.
    bool Prepend(const WCHAR* text);
    int Format(const WCHAR* format, ...);
    // The BSTR; an empty one is made (and kept) when none is held.
    BSTR Get();
    BOOL IsEmpty() const;
    // The text in the ANSI code page in a new malloc block the caller frees;
    // NULL when memory is short.
    char* ToAnsi() const;

private:
    BSTR m_bstr;
    char* m_narrow;
};
