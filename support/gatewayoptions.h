// The gateway's option word and its single options. The word is shared by
// the whole module; each option names a bit mask of it and reads its bits
// from the registry the first time its value is asked for.
#pragma once

#include "support/persistsettings.h"

class GatewayOptions;

// The word as the gateway module constructs it, before anything is loaded.
constexpr DWORD GatewayOptions_InitialWord = 0x0AA40020;

// The certificate leniencies of secure sessions, off unless the user turns
// them on; a machine-wide "SecureSession.ForbidLeniency" keeps them off.
constexpr DWORD GatewayOptions_CertLeniencyBits = 0x8000 | 0x10000 | 0x20000;
// Whether the machine keeps them off (and with them the user's switch
// that skips the server-certificate check).
bool GatewayOptions_LeniencyForbidden();

// One option: the bits of its mask in the owner's word (it holds no value
// of its own).
class GatewayOption : public PersistSetting<DWORD, int> {
public:
    GatewayOption(DWORD mask, GatewayOptions* owner) : PersistSetting(mask), m_owner(owner) {}

    // Brings the owner's word up to date for this option's bits: bits kept
    // in the word itself re-read the whole word, the others their own value
    // under LvOstra\Settings. S_OK, or S_FALSE when that key cannot be opened.
    HRESULT Load() override;
    // The bit as DWORD 0 or 1 under its own value name; options without a
    // name live in the process only.
    HRESULT Save() override;
    int Value() const override { return IsSet(); }
    int SetValue(int flag) override;

    // 1 when any bit of the mask is set in the owner's word, else 0.
    int IsSet() const;

    DWORD GetMask() const { return m_key; }

private:
    GatewayOptions* m_owner;
};

class GatewayOptions : public PersistSettings<GatewayOption> {
public:
    explicit GatewayOptions(DWORD word = GatewayOptions_InitialWord) : m_word(word) {}

    // The option of exactly this mask, made and added on first use;
    // E_OUTOFMEMORY (and NULL) when it cannot be made or added.
    HRESULT GetOption(DWORD mask, GatewayOption** out);

    // Reads the whole word: the user's LibOptions (default: the word as it
    // is), then the machine-wide switches, which only turn bits on.
    HRESULT BeginLoad() override;
    // Writes the whole word as LibOptions.
    HRESULT BeginSave() override;

    // The option's value, 0 when the option cannot be made.
    int IsOn(DWORD mask);
    // Sets the option and writes it at once when it changed.
    void Change(DWORD mask, int flag);

    DWORD GetWord() const { return m_word; }
    void SetWord(DWORD word) { m_word = word; }

private:
    DWORD m_word;
};
