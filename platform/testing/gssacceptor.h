// The server's side of a GSSAPI exchange in a test: a service's key from
// its keytab and one acceptor context with the name of the client it
// accepted. Header only: a test that uses it links GSSAPI itself.
#pragma once

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <string>

// The acceptor credential of the keytab's keys; GSS_C_NO_CREDENTIAL when
// it cannot be read. The caller releases it (gss_release_cred).
inline gss_cred_id_t PlvGss_KeytabKey(const std::string& Keytab)
{
    gss_key_value_element_desc Element = {"keytab", Keytab.c_str()};
    gss_key_value_set_desc Store = {1, &Element};
    gss_cred_id_t Cred = GSS_C_NO_CREDENTIAL;
    OM_uint32 Minor;
    gss_acquire_cred_from(&Minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT, &Store, &Cred,
                          nullptr, nullptr);
    return Cred;
}

class PlvGssAcceptor {
public:
    PlvGssAcceptor() = default;
    PlvGssAcceptor(const PlvGssAcceptor&) = delete;
    PlvGssAcceptor& operator=(const PlvGssAcceptor&) = delete;
    ~PlvGssAcceptor() { Reset(); }

    // One step of the server with Cred: its reply token to the client's, ""
    // when it has none; *Major the acceptor's status.
    std::string Accept(gss_cred_id_t Cred, const std::string& Token, OM_uint32* Major)
    {
        gss_buffer_desc In = {Token.size(), (void*)Token.data()}, Out = {0, nullptr};
        OM_uint32 Minor;
        gss_name_t Client = GSS_C_NO_NAME;
        *Major = gss_accept_sec_context(&Minor, &m_context, Cred, &In, GSS_C_NO_CHANNEL_BINDINGS, &Client, nullptr,
                                        &Out, nullptr, nullptr, nullptr);
        if (Client != GSS_C_NO_NAME) {
            gss_buffer_desc Shown;
            gss_display_name(&Minor, Client, &Shown, nullptr);
            m_clientName.assign((const char*)Shown.value, Shown.length);
            gss_release_buffer(&Minor, &Shown);
            gss_release_name(&Minor, &Client);
        }
        std::string Reply((const char*)Out.value, Out.length);
        gss_release_buffer(&Minor, &Out);
        return Reply;
    }
    // The next exchange starts a new context.
    void Reset()
    {
        OM_uint32 Minor;
        if (m_context != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&Minor, &m_context, GSS_C_NO_BUFFER);
        m_clientName.clear();
    }
    // The client of the context, as GSSAPI names it ("alice@PLV.TEST").
    const std::string& ClientName() const { return m_clientName; }

private:
    gss_ctx_id_t m_context = GSS_C_NO_CONTEXT;
    std::string m_clientName;
};
