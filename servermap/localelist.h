// The list of a server map's locales that IServer::Locales hands out: its
// records in order, each a locale name and a display name.
#pragma once

#include "lvservermap.h"

#include "support/dispatchroot.h"

#include <vector>

typedef MyIDispatchImpl<ILocaleRecord, IID_ILocaleRecord, LIBID_LVServerMap> LocaleRecordBase;
typedef MyIDispatchImpl<ILocaleList, IID_ILocaleList, LIBID_LVServerMap> LocaleListBase;

class CLocaleRecord : public LocaleRecordBase {
public:
    ~CLocaleRecord() override;

    HRESULT get_LocaleName(BSTR* value) override;
    HRESULT put_LocaleName(BSTR value) override;
    HRESULT get_DisplayName(BSTR* value) override;
    HRESULT put_DisplayName(BSTR value) override;

private:
    BSTR m_name = NULL;
    BSTR m_displayName = NULL;
};

class CLocaleList : public LocaleListBase {
public:
    ~CLocaleList() override;

    HRESULT get_Count(LONG* value) override;
    // A new empty record at the end, with a reference for the caller.
    HRESULT Append(ILocaleRecord** record) override;
    HRESULT Reset() override;
    HRESULT Next(ILocaleRecord** record) override;

private:
    std::vector<CLocaleRecord*> m_records;    // one reference each
    size_t m_next = 0;
};
