// NTLM messages: NEGOTIATE (type 1), CHALLENGE (type 2) and AUTHENTICATE
// (type 3), binary and in the base64 form they have in HTTP authentication
// fields; NTLMv1 and NTLMv2 responses; the header builders of the HTTP
// authentication and the proxy tunnel, in the kernel or through user mode.
// Results are HRESULT-style codes (buffers.h) unless said otherwise. Messages
// and texts handed out are pool blocks (tag PvMs) owned by the caller; on
// failure nothing is handed out. Every offset and length read from a message
// is checked against the message's length before it is used.
#pragma once

#include "nt/nt.h"

#include "astring.h"
#include "buffers.h"
#include "sysuser.h"

// Negotiate flags.
constexpr ULONG NTLM_NEGOTIATE_UNICODE = 0x1;
constexpr ULONG NTLM_NEGOTIATE_OEM = 0x2;
constexpr ULONG NTLM_REQUEST_TARGET = 0x4;
constexpr ULONG NTLM_NEGOTIATE_DATAGRAM = 0x40;
constexpr ULONG NTLM_NEGOTIATE_NTLM = 0x200;
constexpr ULONG NTLM_NEGOTIATE_ANONYMOUS = 0x800;
constexpr ULONG NTLM_NEGOTIATE_OEM_DOMAIN_SUPPLIED = 0x1000;
constexpr ULONG NTLM_NEGOTIATE_OEM_WORKSTATION_SUPPLIED = 0x2000;
constexpr ULONG NTLM_NEGOTIATE_LOCAL_CALL = 0x4000;
constexpr ULONG NTLM_NEGOTIATE_ALWAYS_SIGN = 0x8000;
constexpr ULONG NTLM_TARGET_TYPE_DOMAIN = 0x10000;
constexpr ULONG NTLM_TARGET_TYPE_SERVER = 0x20000;
constexpr ULONG NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x80000;
constexpr ULONG NTLM_REQUEST_NON_NT_SESSION_KEY = 0x400000;
constexpr ULONG NTLM_NEGOTIATE_TARGET_INFO = 0x800000;
constexpr ULONG NTLM_NEGOTIATE_VERSION = 0x2000000;
constexpr ULONG NTLM_NEGOTIATE_128 = 0x20000000;
constexpr ULONG NTLM_NEGOTIATE_KEY_EXCH = 0x40000000;
constexpr ULONG NTLM_NEGOTIATE_56 = 0x80000000;

// What the kernel path asks for in its NEGOTIATE.
constexpr ULONG NTLM_KERNEL_NEGOTIATE_FLAGS = 0xA0088207;
// The challenge flags an AUTHENTICATE of the kernel path keeps.
constexpr ULONG NTLM_AUTHENTICATE_FLAG_MASK = 0xA088FA01;

constexpr ULONG NTLM_CHALLENGE_BYTES = 8;
constexpr ULONG NTLM_RESPONSE_BYTES = 24;
constexpr ULONG NTLM_VERSION_BYTES = 8;
constexpr ULONG NTLM_HASH_BYTES = 16;

// The version field of a message from the user's NtlmVersion (major, minor,
// build, unused): low bytes of major and minor, the build, NTLM revision 15.
void Ntlm_VersionFromUser(const USHORT NtlmVersion[4], UCHAR Version[NTLM_VERSION_BYTES]);

// ---- NEGOTIATE ----
// Workstation and domain are narrow texts (NULL is empty), written upper-cased
// when their SUPPLIED flag is set. Version may be NULL. E_INVALIDARG for both
// target types, no NTLM flag, or VERSION without a version.
HRESULT Ntlm_BuildNegotiate(ULONG Flags, PCSTR Workstation, PCSTR Domain, const UCHAR* Version, PUCHAR* Message,
                            PULONG Length);
// Text is taken as empty and gets the base64 form.
HRESULT Ntlm_NegotiateToAString(PCSTR Workstation, PCSTR Domain, const UCHAR* Version, ULONG Flags, AString* Text);
// The texts as they stand in the message, terminated; Version optional.
HRESULT Ntlm_ParseNegotiate(PCVOID Message, ULONG Length, AString* Workstation, AString* Domain, PULONG Flags,
                            UCHAR* Version);
HRESULT Ntlm_ParseNegotiateBase64(PCSTR Text, ULONG TextLength, AString* Workstation, AString* Domain, PULONG Flags,
                                  UCHAR* Version);

// ---- CHALLENGE ----
// TargetName gets the name's bytes as they stand (UTF-16LE with UNICODE),
// followed by two zero bytes. TargetInfo (with its length) is optional and
// filled only from the long form with a non-empty target info.
HRESULT Ntlm_ParseChallenge(PCVOID Message, ULONG Length, UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES],
                            AString* TargetName, PULONG Flags, PUCHAR* TargetInfo, PULONG TargetInfoLength);
HRESULT Ntlm_ParseChallengeBase64(PCSTR Text, ULONG TextLength, UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES],
                                  AString* TargetName, PULONG Flags, PUCHAR* TargetInfo, PULONG TargetInfoLength);
BOOLEAN Ntlm_GetChallengeInfo(PCSTR Base64, PULONG Flags, AString* TargetName, PUCHAR* TargetInfo,
                              PULONG TargetInfoLength);
// 2 with TARGET_TYPE_DOMAIN, else 1 with TARGET_TYPE_SERVER, else 0.
ULONG Ntlm_TargetTypeFromFlags(ULONG Flags);

// ---- AUTHENTICATE ----
// The texts as they stand, terminated; the LM response when it is 24 bytes
// long, the NT response when it is 24 bytes long (else zero-filled).
HRESULT Ntlm_ParseAuthenticate(PCVOID Message, ULONG Length, AString* Workstation, AString* Domain, AString* UserName,
                               UCHAR LmResponse[NTLM_RESPONSE_BYTES], UCHAR NtResponse[NTLM_RESPONSE_BYTES],
                               PULONG Flags);
HRESULT Ntlm_ParseAuthenticateBase64(PCSTR Text, ULONG TextLength, AString* Workstation, AString* Domain,
                                     AString* UserName, UCHAR LmResponse[NTLM_RESPONSE_BYTES],
                                     UCHAR NtResponse[NTLM_RESPONSE_BYTES], PULONG Flags);

// ---- Responses ----
// Opaque room for one DES key schedule of the TLS library.
struct NtlmDesSchedule {
    ULONGLONG Words[16];
};
// Spreads 7 key bytes over 8 with odd parity and sets the schedule.
void Ntlm_DesKeyFrom7(const UCHAR Key7[7], NtlmDesSchedule* Schedule);
// DESL: the data encrypted under key bytes 0-6, 7-13 and 14-20.
void Ntlm_DesEncrypt3(const UCHAR Key[21], const UCHAR Data[8], UCHAR Out[NTLM_RESPONSE_BYTES]);
// NTLMv1: the LM response from the first 14 bytes of the password upper-cased,
// the NT response from the password as UTF-16 (ANSI code page). E_INVALIDARG
// for an empty password.
HRESULT ComputeChallengeResponses(PCSTR Password, const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES],
                                  UCHAR LmResponse[NTLM_RESPONSE_BYTES], UCHAR NtResponse[NTLM_RESPONSE_BYTES]);
// NTOWFv2: HMAC-MD5 under MD4(password) over the upper-cased user name and
// the domain as given (UTF-16; NULL is empty).
void Ntlm_ComputeV2Key(PCWSTR UserName, PCWSTR Domain, PCWSTR Password, UCHAR Key[NTLM_HASH_BYTES]);
// The NTLMv2 client blob: 1, 1, six zero bytes, Time (100-ns units since
// 1601), the client challenge, four zero bytes, the target info, four zero bytes.
HRESULT Ntlm_BuildBlob(const UCHAR* TargetInfo, ULONG TargetInfoLength,
                       const UCHAR ClientChallenge[NTLM_CHALLENGE_BYTES], LONGLONG Time, PUCHAR* Blob,
                       PULONG BlobLength);
// HMAC-MD5 under the v2 key over the server challenge followed by the blob.
HRESULT ComputeMacNTv2(const UCHAR V2Key[NTLM_HASH_BYTES], const UCHAR* Blob, ULONG BlobLength,
                       const UCHAR* ServerChallenge, ULONG ServerChallengeLength, UCHAR Out[NTLM_HASH_BYTES]);
// The LMv2 response (24 bytes) and the NTLMv2 response (NTProofStr and blob).
HRESULT Ntlm_ComputeV2Responses(const UCHAR V2Key[NTLM_HASH_BYTES], const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES],
                                const UCHAR ClientChallenge[NTLM_CHALLENGE_BYTES], LONGLONG Time,
                                const UCHAR* TargetInfo, ULONG TargetInfoLength,
                                UCHAR LmResponse[NTLM_RESPONSE_BYTES], PUCHAR* NtResponse, PULONG NtResponseLength);

// The v1 form: 64-byte header, UTF-16 names, 24-byte responses.
HRESULT PlvNTLMv1_ComputeAuthenticateMessage(PCWSTR Workstation, PCWSTR Domain, PCWSTR UserName, PCSTR Password,
                                             const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES], ULONG Flags,
                                             PUCHAR* Message, PULONG Length);
// The general form: version and MIC positions, NTLMv2 responses with
// TARGET_INFO (client challenge from the OS entropy), else NTLMv1 responses.
HRESULT PlvNTLMv2_ComputeAuthenticateMessage(PCWSTR Workstation, PCWSTR Domain, PCWSTR UserName, PCWSTR Password,
                                             const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES], ULONG Flags,
                                             const UCHAR* Version, const UCHAR* TargetInfo, ULONG TargetInfoLength,
                                             PUCHAR* Message, PULONG Length);
// Narrow (ANSI) texts; workstation and domain are upper-cased. NtlmVersion 1
// builds the v1 form, 2 the general form. Text is taken as empty.
HRESULT Ntlm_AuthenticateToAString(PCSTR Workstation, PCSTR Domain, PCSTR UserName, PCSTR Password,
                                   const UCHAR ServerChallenge[NTLM_CHALLENGE_BYTES], const UCHAR* Version,
                                   const UCHAR* TargetInfo, ULONG TargetInfoLength, ULONG Flags, AString* Text,
                                   ULONG NtlmVersion);

// ---- PARSECHAL ----
struct PlvChallengeRequest;
struct PlvAuthRecord;
// The request's binary CHALLENGE into a zeroed record: flags, server
// challenge, target type, the target name (1 to 39 bytes, UTF-8) as the
// entry's Realm and, from the long form, up to 512 bytes of target info.
// E_INVALIDARG for a request of another scheme, shorter than its header or
// whose challenge runs past Length; E_FAIL for a message of no known form.
HRESULT Ntlm_ParseChallengeRecord(const PlvChallengeRequest* Request, ULONG Length, PlvAuthRecord* Record);
// The control-code body: the record of the challenge with the credentials
// of the request's user for its server and target name. Only that user or
// the system account is answered (the record carries a password); In and Out
// may be one buffer.
NTSTATUS PlvIoctl_ParseChal(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                            ULONG OutLength, PULONG Information);

// ---- Header builders (kernel path) ----
// Header and TargetName are taken as empty and owned by the caller.
BOOLEAN Ntlm_GetNegotiateHeader(const USHORT NtlmVersion[4], PCSTR Workstation, PCSTR Domain, AString* Header);
BOOLEAN Ntlm_GetAuthenticateHeader(const USHORT NtlmVersion[4], PCSTR Workstation, PCSTR Domain, PCSTR UserName,
                                   PCSTR Password, PCSTR Challenge, AString* Header, AString* TargetName);

// ---- Header builders through user mode ----
// The kernel-to-user channel's NTLM request (PlvK2U.UserAuth, k2u.h); they
// fail while user mode cannot be asked.
constexpr USHORT NTLM_USERAUTH_NEGOTIATE = 256;
constexpr USHORT NTLM_USERAUTH_AUTHENTICATE = 258;

BOOLEAN Ntlm_GetNegotiateHeaderSspi(const SysuserId* UserKey, ULONGLONG Handle, PULONGLONG Context,
                                    PCSTR Workstation, PCSTR Domain, AString* Header);
BOOLEAN Ntlm_GetAuthenticateHeaderSspi(const SysuserId* UserKey, ULONGLONG Handle, PULONGLONG Context,
                                       PCSTR Workstation, PCSTR Domain, PCSTR UserName, PCSTR Password,
                                       PCSTR Challenge, AString* Header, AString* TargetName);
