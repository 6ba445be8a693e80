// Registry-backed settings: each setting loads itself on the first question
// for its value and is marked changed when it is set, so that its list
// writes back only what changed.
#pragma once

#include "support/objlist.h"

// One setting of key type K whose value is of type V. Load and Save answer
// an HRESULT (the base: S_FALSE, nothing to do).
template <typename K, typename V> class PersistSetting {
public:
    explicit PersistSetting(K key) : m_key(key), m_loaded(0), m_changed(0) {}
    PersistSetting(const PersistSetting&) = delete;
    PersistSetting& operator=(const PersistSetting&) = delete;
    virtual ~PersistSetting() = default;

    virtual HRESULT Load() { return S_FALSE; }
    virtual HRESULT Save() { return S_FALSE; }
    virtual V Value() const = 0;
    // Stores the value: 0 when it changed, 1 when it was already equal.
    virtual int SetValue(V value) = 0;

    // Loads on the first question only.
    V GetValue()
    {
        if (m_loaded == 0) {
            m_loaded = 1;
            Load();
        }
        return Value();
    }
    // A set value is never overwritten by a later load.
    void Set(V value)
    {
        m_loaded = 1;
        if (SetValue(value) == 0)
            m_changed = 1;
    }

    K GetKey() const { return m_key; }
    WORD IsLoaded() const { return m_loaded; }
    WORD IsChanged() const { return m_changed; }
    void MarkLoaded() { m_loaded = 1; }
    void MarkChanged() { m_changed = 1; }
    void ClearChanged() { m_changed = 0; }

protected:
    // For copies of a setting into another list.
    void CopyFlagsFrom(const PersistSetting& other)
    {
        m_loaded = other.m_loaded;
        m_changed = other.m_changed;
    }

    K m_key;
    WORD m_loaded;
    WORD m_changed;
};

// An owning list of settings S (each a PersistSetting). The four frame
// operations answer S_FALSE unless a list class needs them.
template <typename S> class PersistSettings : public CppObjList<S> {
public:
    virtual HRESULT BeginLoad() { return S_FALSE; }
    virtual HRESULT BeginSave() { return S_FALSE; }
    virtual HRESULT EndLoad() { return S_FALSE; }
    virtual HRESULT EndSave() { return S_FALSE; }

    // Every setting loaded; a failing frame operation gives E_UNEXPECTED, a
    // failing setting E_FAIL, and every other setting is still visited.
    HRESULT LoadAll()
    {
        HRESULT Result = FAILED(BeginLoad()) ? E_UNEXPECTED : S_OK;
        for (int i = 0; i < this->m_capacity; i++) {
            S* Setting = this->m_slots[i];
            if (Setting == NULL)
                continue;
            Setting->MarkLoaded();
            if (FAILED(Setting->Load()) && Result == S_OK)
                Result = E_FAIL;
        }
        if (FAILED(EndLoad()))
            Result = E_UNEXPECTED;
        return Result;
    }
    // The changed settings written back, with the same rule.
    HRESULT SaveChanged()
    {
        HRESULT Result = FAILED(BeginSave()) ? E_UNEXPECTED : S_OK;
        for (int i = 0; i < this->m_capacity; i++) {
            S* Setting = this->m_slots[i];
            if (Setting == NULL || !Setting->IsChanged())
                continue;
            Setting->ClearChanged();
            if (FAILED(Setting->Save()) && Result == S_OK)
                Result = E_FAIL;
        }
        if (FAILED(EndSave()))
            Result = E_UNEXPECTED;
        return Result;
    }

    // The setting of this key, or NULL.
    template <typename K> S* Find(K key) const
    {
        for (int i = 0; i < this->m_capacity; i++)
            if (this->m_slots[i] != NULL && this->m_slots[i]->GetKey() == key)
                return this->m_slots[i];
        return NULL;
    }
};
