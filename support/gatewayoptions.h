// The gateway's option word and its single options. The word is shared by
// the whole module; each option names a bit mask of it and reads its bits
// from the registry the first time its value is asked for.
#pragma once

#include "support/objlist.h"

class GatewayOptions;

// The word as the gateway module constructs it, before anything is loaded.
constexpr DWORD GatewayOptions_InitialWord = 0x0AA40020;

class GatewayOption {
public:
    GatewayOption(DWORD mask, GatewayOptions* owner) : m_mask(mask), m_loaded(0), m_owner(owner) {}
    GatewayOption(const GatewayOption&) = delete;
    GatewayOption& operator=(const GatewayOption&) = delete;
    virtual ~GatewayOption() = default;

    // Brings the owner's word up to date for this option's bits: bits kept
    // in the word itself re-read the whole word, the others their own value
    // under LvOstra\Settings. 0, or 1 when that key cannot be opened.
    virtual int Load();
    // 1 when any bit of the mask is set in the owner's word, else 0.
    virtual int IsSet() const;

    // Loads on the first call only, then answers IsSet.
    int GetValue();

    DWORD GetMask() const { return m_mask; }

private:
    DWORD m_mask;
    WORD m_loaded;
    GatewayOptions* m_owner;
};

class GatewayOptions : public CppObjList<GatewayOption> {
public:
    explicit GatewayOptions(DWORD word = GatewayOptions_InitialWord) : m_word(word) {}

    // The option of exactly this mask, made and added on first use;
    // E_OUTOFMEMORY (and NULL) when it cannot be made or added.
    HRESULT GetOption(DWORD mask, GatewayOption** out);

    // Reads the whole word: the user's LibOptions (default: the word as it
    // is), then the machine-wide switches, which only turn bits on.
    void BeginLoad();

    DWORD GetWord() const { return m_word; }
    void SetWord(DWORD word) { m_word = word; }

private:
    DWORD m_word;
};
