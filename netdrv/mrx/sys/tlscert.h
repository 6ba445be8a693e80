// The driver's server-certificate decisions as other modules see them: the
// question to user mode about a certificate the driver cannot trust alone,
// and the stored answers.
#pragma once

#include "nt/nt.h"

#include "devstate.h"
#include "sysuser.h"

// Reasons of a certificate question.
// The library has no issuer-check flag any more, so a missing issuer is
// always reason 6, never 0.
constexpr ULONG TLS_CERT_QUERY_ISSUER = 6;          // an issuer is missing
constexpr ULONG TLS_CERT_QUERY_SELF_SIGNED = 16;    // an untrusted self-signed certificate
constexpr ULONG TLS_CERT_QUERY_CLIENT_CERT = 256;   // the server asks for a client certificate

// Asks the user, through the kernel-to-user channel, about Data (a DER
// certificate, or for a client certificate the pass code) for the server
// Host; Name is the certificate's name text (for a client certificate the
// acceptable authorities joined by line feeds). STATUS_SUCCESS gives a new
// pool block (tag PvMs, the caller's) holding the answer; any other status
// is a refusal. With no user-mode channel installed every question is
// refused with STATUS_REQUEST_ABORTED.
typedef NTSTATUS (*PLV_SSL_CERT_QUERY)(const SysuserId* UserKey, ULONG Reason, PCSTR Host, PCSTR Name,
                                       PCVOID Data, ULONG Length, PVOID* Answer, PULONG AnswerLength);
extern PLV_SSL_CERT_QUERY PlvK2U_SSLCertQueryHook;

// Stores a DER certificate the user trusts, under its name text and the
// server it was confirmed for (Host, Port): always STATUS_SUCCESS; *Flags
// gets 0x20 when stored.
NTSTATUS CertStore_SaveCertFile(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Host, ULONG Port,
                                PCVOID Der, ULONG DerLength, PULONG Flags);
// The DER certificate stored under the name text Key (a pool block, tag
// PvMs, the caller's).
NTSTATUS CertStore_LoadCertFile(PlvDeviceState* State, const SysuserId* UserKey, PCANSI_STRING Key, PUCHAR* Der,
                                PULONG DerLength);
