// A server map's class list as its "ClassEnumerator" answers it, for the
// tests of the custom-class lookups: each class's typeId, TypeNum and
// BaseTypeNum.
#pragma once

#include "support/tests/nameddispatch.h"

#include "lvservermap.h"

#include <string>
#include <vector>

// One class of the server's class list.
class ClassItem : public NamedDispatch<IID_IDispatch> {
public:
    ClassItem(const std::u16string& typeId, LONG type, LONG base)
        : NamedDispatch({u"typeId", u"TypeNum", u"BaseTypeNum"}), m_typeId(typeId), m_type(type), m_base(base)
    {
    }

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS&, VARIANT* result) override
    {
        if (name == u"typeId") {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(m_typeId.c_str());
            return S_OK;
        }
        result->vt = VT_I4;
        result->lVal = name == u"TypeNum" ? m_type : m_base;
        return S_OK;
    }

private:
    std::u16string m_typeId;
    LONG m_type, m_base;
};

struct ClassSpec {
    const WCHAR* TypeId;
    LONG Type;
    LONG Base;
};

// The class enumerator: reset, then nextItem until it has no more.
class ClassList : public NamedDispatch<IID_IDispatch> {
public:
    explicit ClassList(std::vector<ClassSpec> classes) : NamedDispatch({u"reset", u"nextItem"}), m_classes(classes) {}

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS&, VARIANT* result) override
    {
        if (name == u"reset") {
            m_at = 0;
            result->vt = VT_I4;
            result->lVal = 0;
            return S_OK;
        }
        if (m_at >= m_classes.size())
            return S_FALSE;
        const ClassSpec& C = m_classes[m_at++];
        result->vt = VT_DISPATCH;
        result->pdispVal = new ClassItem(C.TypeId, C.Type, C.Base);
        return S_OK;
    }

private:
    std::vector<ClassSpec> m_classes;
    size_t m_at = 0;
};

// A server object whose CreateObject("ClassEnumerator") gives its list, or
// fails when it has none.
class ServerWithClasses : public NamedDispatch<IID_IDispatch> {
public:
    ServerWithClasses(std::vector<ClassSpec> classes, bool hasList)
        : NamedDispatch({u"CreateObject"}), m_classes(classes), m_hasList(hasList)
    {
    }
    IServer* AsServer() { return reinterpret_cast<IServer*>(static_cast<IDispatch*>(this)); }

protected:
    HRESULT Call(const std::u16string&, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (!m_hasList || parameters.cArgs != 1 || parameters.rgvarg[0].vt != VT_BSTR ||
            std::u16string(parameters.rgvarg[0].bstrVal) != u"ClassEnumerator")
            return E_NOTIMPL;
        result->vt = VT_DISPATCH;
        result->pdispVal = new ClassList(m_classes);
        return S_OK;
    }

private:
    std::vector<ClassSpec> m_classes;
    bool m_hasList;
};
