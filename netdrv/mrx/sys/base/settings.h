// Driver-wide settings. Each variable holds the value of the service
// Parameters key that it is named after, or its built-in default when the
// value is absent; SETPARAM replaces them at run time. Readers take them
// without a lock: a change takes effect for the next use.
#pragma once

#include "nt/nt.h"

// Every setting back to its built-in default (the value it has at load);
// frees the retry-host list. Config_ReadParameters starts with it.
void Settings_ResetDefaults();

// "EventLogOptions": trace switch and dump threshold (bits 0-2), troubleshoot
// journals (bit 3), full hex dumps at level 3 (bit 8), capture mode (bit 9),
// system event log (bit 16). Default 0.
extern ULONG PlvEventLogOptions;
// Parameter 1, user mode is ready to answer requests (never read from the
// registry); parameter 3, a login on a server map may ask user mode.
extern ULONG PlvUserModeReady;
extern ULONG PlvReflectLogin;
constexpr ULONG EVENTLOG_TRACE_SWITCH = 0x7;
constexpr ULONG EVENTLOG_JOURNALS = 0x8;
constexpr ULONG EVENTLOG_FULL_HEX_DUMPS = 0x100;
constexpr ULONG EVENTLOG_CAPTURE_MODE = 0x200;
constexpr ULONG EVENTLOG_HTTP_DUMPS = 0x1000;         // each PROPFIND exchange into a dump file
constexpr ULONG EVENTLOG_SYSTEM_LOG = 0x10000;
constexpr ULONG EVENTLOG_POSTPROCESS_EVENTS = 0x20000; // an event after each reply evaluation
// "TroubleshootOptions": trace level (low byte), category mask (bits 16-31).
// Default 0.
extern ULONG PlvTroubleshootOptions;
constexpr ULONG TROUBLESHOOT_TRACE_LEVEL = 0xFF;
// All clear: no log file name is built at start, so there is no trace.
constexpr ULONG TROUBLESHOOT_LOG_FILE_BITS = 0xFFFF;
constexpr ULONG TROUBLESHOOT_CATEGORY_SHIFT = 16;
// "DbgLoggingOptions": the debugger options the troubleshooting settings
// keep (output level in byte 0, call tracing in byte 1, categories in bits
// 16-31). The driver has no debugger output or call-tracing file, so it
// only keeps and reports the word. Default 0.
extern ULONG PlvDbgLoggingOptions;
// "TraceLogBufferSize": bytes of the trace ring; 0 appends every line to the
// file directly. Default 65,536.
extern ULONG PlvTraceLogBufferSize;
// "LogFormatOptions": hex-dump row limit (bits 0-15), any-byte text column
// (bit 16). Default 0.
extern ULONG PlvLogFormatOptions;
constexpr ULONG LOGFORMAT_MAX_ROWS = 0xFFFF;
constexpr ULONG LOGFORMAT_ANY_BYTE_TEXT = 0x10000;
// "LogFolder": folder of the trace log and the journals, NUL-terminated;
// empty by default.
constexpr ULONG PLV_LOG_FOLDER_CHARS = 260;
extern WCHAR PlvLogFolder[PLV_LOG_FOLDER_CHARS];

constexpr ULONG PLV_DEFAULT_TRACE_LOG_BUFFER_SIZE = 65536;

// ---- Directory cache (ages in seconds) ----
// "DirEntriesCacheFastExpirySeconds": listings answered from the cache and
// change polling. Default 10, at most 3600.
extern ULONG PlvDirEntriesCacheFastExpirySeconds;
constexpr ULONG PLV_DEFAULT_DIR_FAST_EXPIRY = 10;
// "DirEntriesCacheSlowExpirySeconds": single-name answers from the cache.
// Default 3600, at most 86,400.
extern ULONG PlvDirEntriesCacheSlowExpirySeconds;
constexpr ULONG PLV_DEFAULT_DIR_SLOW_EXPIRY = 3600;
// Age at which the expire pass drops entries: the same value as above, with
// a default of its own. Default 7200, at most 86,400.
extern ULONG PlvDirEntriesCacheExpirePassSeconds;
constexpr ULONG PLV_DEFAULT_DIR_EXPIRE_PASS = 7200;
// "DirCacheMultiEntryQueryExpirySeconds": default 10, at most 3600.
extern ULONG PlvDirCacheMultiEntryQueryExpirySeconds;
constexpr ULONG PLV_DEFAULT_DIR_MULTI_QUERY_EXPIRY = 10;
// "DirCacheSingleEntryQueryExpirySeconds": default 3600, at most 86,400.
extern ULONG PlvDirCacheSingleEntryQueryExpirySeconds;
constexpr ULONG PLV_DEFAULT_DIR_SINGLE_QUERY_EXPIRY = 3600;
// "DirectoryCacheLevel": 0 = cache off; the registry value is capped at 5.
extern ULONG PlvDirectoryCacheLevel;
// "DirectoryMaxItems": items of one PROPFIND reply; a value is taken only
// above 100 and below 65,536. Default 8192.
extern ULONG PlvDirectoryMaxItems;
constexpr ULONG PLV_DEFAULT_DIRECTORY_MAX_ITEMS = 8192;
// "NFDircacheThreshold": default 100.
extern ULONG PlvNFDircacheThreshold;
constexpr ULONG PLV_DEFAULT_NF_DIRCACHE_THRESHOLD = 100;

// ---- Option words ----
// "FilenameOptions": default 0. The comment names the SETPARAM parameter
// that sets or clears the bit.
extern ULONG PlvFilenameOptions;
constexpr ULONG PLV_FILENAME_HANDLES_OFF = 0x80000000;  // 84: names never carry object handles
constexpr ULONG PLV_FILENAME_HANDLES_ALWAYS = 0x1;      // 85: handle names for every handle, whatever the maps say
constexpr ULONG PLV_FILENAME_FOLDER_BIT = 0x2;          // 108: the second caller bit wherever handle names are on
// "FileBufferingOptions": default 0. The comment names the SETPARAM
// parameter that sets the word.
extern ULONG PlvFileBufferingOptions;
constexpr ULONG PLV_FILEBUFFERING_KEEP_UPLOADED = 0x4;          // 102: a large uploaded work file stays as a cache copy
constexpr ULONG PLV_FILEBUFFERING_NO_CACHED_WORK_READS = 0x10;  // 102: work-file reads skip the RAM cache (and still fill it)
constexpr ULONG PLV_FILEBUFFERING_NO_CONSOLIDATE = 0x20;        // 102: RAM-cache entries are not merged
constexpr ULONG PLV_FILEBUFFERING_LOG_PREFETCH_READS = 0xF000;  // 102: any: log every read served from a prefetch buffer
// "GeneralOptions", else "DriveronlyOptions", else 0x40000202 when the
// Parameters key exists; without the key the built-in word with
// PLV_GENERAL_OPTIONS_NO_KEY added.
extern ULONG PlvGeneralOptions;
constexpr ULONG PLV_GENERAL_OPTIONS_BUILT_IN = 0x10040440;
constexpr ULONG PLV_GENERAL_OPTIONS_NO_VALUE = 0x40000202;
constexpr ULONG PLV_GENERAL_OPTIONS_NO_KEY = 0x88100001;
// Cleared while "AddOfflineShare" is 0.
constexpr ULONG PLV_GENERAL_OFFLINE_SHARE_BITS = 0xC00;
// NTLM and the credential choice take the domain the console chose for
// network logons (NetDomain) before the workstation's.
constexpr ULONG PLV_GENERAL_NET_DOMAIN_FIRST = 0x2;
// No file streams to the server while it is written.
constexpr ULONG PLV_GENERAL_NO_STREAMING = 0x10;
// The per-user flag words (users/userflags.h) are copies of this word that
// user mode changes per user; their bits carry the names below.
// Per user: every server certificate is accepted, unless
// PLV_ADMIN_IGNORE_ACCEPT_ALL. The class list reads the same bit of the
// global flag word: only then does it answer for a server's custom classes.
constexpr ULONG PLV_GENERAL_ACCEPT_ALL_CERTS = 0x100000;
// Per user: the driver never asks user mode for a login or a certificate.
constexpr ULONG PLV_GENERAL_NO_USER_PROMPTS = 0x1;
constexpr ULONG PLV_GENERAL_URL_OBJECTS_WRITABLE = 0x2000000;  // URL objects in listings are not read-only
// Per user (the global word where no user is known): editor check-outs are
// not tracked (files/editorcheckout.h).
constexpr ULONG PLV_GENERAL_NO_EDITOR_CHECKOUTS = 0x1000;
// A random-access write makes its open's check-in a silent one.
constexpr ULONG PLV_GENERAL_SILENT_CHECKIN_WRITERS = 0x4000;
// "AdminOptions": default 0. "WebCheckoutsFolder", when present, sets or
// clears PLV_ADMIN_WEB_CHECKOUTS_FOLDER.
extern ULONG PlvAdminOptions;
constexpr ULONG PLV_ADMIN_PREPARED_OPENS = 0x1;                   // prepared opens and their recorded answers
constexpr ULONG PLV_ADMIN_WEB_CHECKOUTS_FOLDER = 0x4;
constexpr ULONG PLV_ADMIN_NO_SINGLE_QUERIES = 0x20;              // names are found by folder listings only
constexpr ULONG PLV_ADMIN_SERVER_LOCK_OWNER = 0x40;              // close asks the server, not the cache, who holds a lock
constexpr ULONG PLV_ADMIN_NO_MAP_IN_SHORTCUTS = 0x80;              // Internet shortcuts never name the server map
constexpr ULONG PLV_ADMIN_LOGON_PASSWORD_ONLY_DIGEST_NTLM = 0x200;  // the logon password goes only into Digest and NTLM
constexpr ULONG PLV_ADMIN_POST_ALL_EVENTS = 0x2000;                // 65: routine file-activity events reach user mode too
constexpr ULONG PLV_ADMIN_CERT_FILES = 0x4000;                    // server certificates kept in files, not in memory
constexpr ULONG PLV_ADMIN_KEY_ID_MISMATCH = 0x8000;               // accept key-identifier mismatches
constexpr ULONG PLV_ADMIN_NTLM_IN_USER_MODE = 0x10000;            // user mode's security package builds NTLM messages
constexpr ULONG PLV_ADMIN_NO_STORED_PROXY_CREDS = 0x20000;        // the proxy gets the logon identity only
constexpr ULONG PLV_ADMIN_NO_SPREADSHEET_DEFER = 0x40000;           // a spreadsheet's in-place save is never kept for later
constexpr ULONG PLV_ADMIN_LEARN_CLASSES = 0x80000;                // listings add the classes of their items to the class list
constexpr ULONG PLV_ADMIN_IGNORE_ACCEPT_ALL = 0x400000;           // the user's accept-all-certificates flag is ignored
constexpr ULONG PLV_ADMIN_CHANGE_FILES = 0x800000;                // every poll that found changes writes a .dirchg file
constexpr ULONG PLV_ADMIN_POLL_ALL_FOLDERS = 0x1000000;           // folder polling also of folders explorer.exe did not open
constexpr ULONG PLV_ADMIN_POLLING_SUSPENDED = 0x8000000;          // pollers keep running but never query
constexpr ULONG PLV_ADMIN_AUTO_REFRESH = 0x20000000;              // watched folders are polled on the server
constexpr ULONG PLV_ADMIN_NO_OFFICE_SHORTCUT = 0x80000000;        // Office's "*" probes get the folder's listing
constexpr ULONG PLV_ADMIN_ACTIVITY_HISTORY = 0x4000000;           // 64: file-activity events are kept for GETACTIVITYHISTORY
constexpr ULONG PLV_ADMIN_REPORT_EXIT = 0x2000000;                // a remove report with PLV_CHANGE_REMOVE_AS_EXIT ends its process's check-outs
// "ExternalAuthOptions": default 0.
extern ULONG PlvExternalAuthOptions;
// "SequentialWriteOptions": default 0.
extern ULONG PlvSequentialWriteOptions;
constexpr ULONG PLV_SEQWRITE_PARALLEL_WRITERS = 0x1;    // writers of the direct variant are not serialised
constexpr ULONG PLV_SEQWRITE_BLOCK_FILES = 0x10;        // writes go to numbered block files
constexpr ULONG PLV_SEQWRITE_KEEP_BLOCK_FILES = 0x20;   // block files stay after they were sent, until the job ends
constexpr ULONG PLV_SEQWRITE_BLOCK_FILES_OUTLIVE = 0x40; // with 0x20: they stay after the job too
// "DefaultSSLVersion": 768 to 771 (SSL 3.0 to TLS 1.2); 0 leaves the TLS
// library's choice.
extern ULONG PlvDefaultSSLVersion;
// "AltCred.AuthFlags": 0x1 alternate credentials for NTLM, 0x10 with it the
// NTLMv1 forcing (the device state's switch), 0x10000 alternate credentials
// for Basic. Default 0.
extern ULONG PlvAltCredAuthFlags;
constexpr ULONG PLV_ALTCRED_NTLM = 0x1;
constexpr ULONG PLV_ALTCRED_FORCE_NTLMV1 = 0x10;  // only together with PLV_ALTCRED_NTLM
constexpr ULONG PLV_ALTCRED_BASIC = 0x10000;
// "AutogenDesktopini" and "AddOfflineShare": their low bytes; default 0.
extern UCHAR PlvAutogenDesktopini;
extern UCHAR PlvAddOfflineShare;

// ---- Connections and time-outs ----
// "ConnectionExpirySeconds": reuse of saved connections. Default 30.
extern ULONG PlvConnectionExpirySeconds;
constexpr ULONG PLV_DEFAULT_CONNECTION_EXPIRY = 30;
// Receive time-outs as positive 100-ns counts ("SocketReceiveTimeout1" 30 s,
// "SocketReceiveTimeout2" 10 s, "ContinueReceiveTimeout1" and
// "ContinueReceiveTimeout2" 5 s; 0 or above 600 s gives the default).
extern LONGLONG PlvSocketReceiveTimeout1;
extern LONGLONG PlvSocketReceiveTimeout2;
extern LONGLONG PlvContinueReceiveTimeout1;
extern LONGLONG PlvContinueReceiveTimeout2;
constexpr LONGLONG PLV_TICKS_PER_SECOND = 10000000;
constexpr ULONG PLV_DEFAULT_SOCKET_RECEIVE_TIMEOUT1 = 30;    // seconds
constexpr ULONG PLV_DEFAULT_SOCKET_RECEIVE_TIMEOUT2 = 10;
constexpr ULONG PLV_DEFAULT_CONTINUE_RECEIVE_TIMEOUT = 5;
// What a server may cost: a reply must bring PlvResponseProgressBytes in
// every PlvResponseProgressWindow (a positive 100-ns count; 30 s and 4 KiB)
// or it ends as timed out, however often bytes trickle in; its header block
// holds at most PlvResponseHeaderBytesMax bytes (256 KiB) and a listing's
// body PlvListingReplyBytesMax (64 MiB). Not read from the registry.
extern LONGLONG PlvResponseProgressWindow;
extern ULONG PlvResponseProgressBytes;
extern ULONG PlvResponseHeaderBytesMax;
extern ULONG PlvListingReplyBytesMax;
// A whole reply must come within SocketReceiveTimeout1 plus the bytes the
// request expects at PlvReplyBytesPerSecondMin (64 KiB/s): a listing's
// bound, a read's range, else PlvReplyExpectedBytes (16 MiB). Not read
// from the registry.
extern ULONG PlvReplyBytesPerSecondMin;
extern ULONG PlvReplyExpectedBytes;
constexpr ULONG PLV_DEFAULT_REPLY_BYTES_PER_SECOND_MIN = 64 * 1024;
constexpr ULONG PLV_DEFAULT_REPLY_EXPECTED_BYTES = 16 * 1024 * 1024;
constexpr ULONG PLV_DEFAULT_RESPONSE_PROGRESS_WINDOW = 30;    // seconds
constexpr ULONG PLV_DEFAULT_RESPONSE_PROGRESS_BYTES = 4096;
constexpr ULONG PLV_DEFAULT_RESPONSE_HEADER_BYTES_MAX = 256 * 1024;
constexpr ULONG PLV_DEFAULT_LISTING_REPLY_BYTES_MAX = 64 * 1024 * 1024;
// Waits as negative (relative) 100-ns counts: "UserLoginTimeout" 600 s (0 or
// above 1200 s gives 600 s); "LVCommandStartTimeout" 240 s,
// "LVCommandStopTimeout" 600 s, "FileBlockTransferTimeout" 60 s (120 s
// without the Parameters key), "FileBlockWriteTimeout" 60 s, any value taken.
extern LONGLONG PlvUserLoginTimeout;
extern LONGLONG PlvLVCommandStartTimeout;
extern LONGLONG PlvLVCommandStopTimeout;
extern LONGLONG PlvFileBlockTransferTimeout;
extern LONGLONG PlvFileBlockWriteTimeout;
constexpr ULONG PLV_DEFAULT_USER_LOGIN_TIMEOUT = 600;    // seconds
constexpr ULONG PLV_DEFAULT_COMMAND_START_TIMEOUT = 240;
constexpr ULONG PLV_DEFAULT_COMMAND_STOP_TIMEOUT = 600;
constexpr ULONG PLV_DEFAULT_FILE_BLOCK_TIMEOUT = 60;
// Socket-layer time-outs in units of 100 ms, kept in 16 bits:
// "SocketConnectTimeout" default 0, "ServerResponseReceiveTimeout" 6000 and
// "ClientRequestSendTimeout" 20 (0 gives the default for these two).
extern USHORT PlvSocketConnectTimeout;
extern USHORT PlvServerResponseReceiveTimeout;
extern USHORT PlvClientRequestSendTimeout;
constexpr USHORT PLV_DEFAULT_SERVER_RESPONSE_TIMEOUT = 6000;
constexpr USHORT PLV_DEFAULT_CLIENT_SEND_TIMEOUT = 20;
// "SocketConnectRetryHosts": hosts whose connects are retried; NULL for none.
// Freed when the network state is torn down.
struct ValueList;
extern ValueList* PlvSocketConnectRetryHosts;
// Set by "Transport=None" in plvmrx.cfg: every HTTP connect and
// asynchronous submit fails with STATUS_NETWORK_ACCESS_DENIED.
extern BOOLEAN PlvTransportOff;

// ---- File reads ----
// "FileReadSLSThresholdMB" in bytes: files from this size on are prefetched
// whole. Default 48 MiB. (The other read sizes live in the device state.)
extern ULONG PlvFileReadSLSThreshold;
constexpr ULONG PLV_DEFAULT_PREFETCH_THRESHOLD = 48 * 0x100000;
// Built-in values of the device state's read sizes.
constexpr ULONG PLV_DEFAULT_READ_CACHE_LIMIT = 16 * 0x100000;
constexpr ULONG PLV_DEFAULT_READ_CATCHUP_WINDOW = 4 * 0x100000;
// "FileReadSLSMB" when 0 or missing at start: prefetch buffers are kernel
// memory, so without a limit one large file could take all of it. SETPARAM
// may still set 0, no limit.
constexpr ULONG PLV_DEFAULT_PREFETCH_LIMIT = 256 * 0x100000;

// ---- Certificates and folders ----
// "PfxPath": "\DosDevices\" and the path in UTF-8 (at most 248 bytes);
// "PfxPass": the pass phrase in UTF-8. Empty when not configured.
constexpr ULONG PLV_PFX_PATH_BYTES = 12 + 248 + 1;
constexpr ULONG PLV_PFX_PASS_BYTES = 39 * 3 + 1;
extern CHAR PlvPfxPath[PLV_PFX_PATH_BYTES];
extern CHAR PlvPfxPass[PLV_PFX_PASS_BYTES];
// "BaseDataFolder" and "WorkFolder" as kernel paths ("\DosDevices\..."); the
// work folder ends in a backslash. Without "ProgramFolder" they default to
// "\DosDevices\C:\LVDrive" and "\DosDevices\C:\LVDrive\WorkFiles\" and are
// created; empty when the Parameters key is missing.
constexpr ULONG PLV_CONFIG_FOLDER_CHARS = 12 + 247 + 1 + 1;
extern WCHAR PlvBaseDataFolder[PLV_CONFIG_FOLDER_CHARS];
extern WCHAR PlvWorkFolder[PLV_CONFIG_FOLDER_CHARS];
// "ProgramFolder" followed by "plvshext.dll", in UTF-8: the icon file of the
// desktop.ini templates and internet shortcuts; empty when not configured.
constexpr ULONG PLV_ICON_FILE_BYTES = 234 * 3 + 12 + 1;
extern CHAR PlvIconFile[PLV_ICON_FILE_BYTES];

// ---- The installation's first server map ----
// Read when "MapFirstServer" has bit 0x2 and "FirstMap.ServerName" is not
// empty; each text is cut to the server map's field width. Already applied:
// a proxy not beginning with "http" and a domain beginning with "?" are
// cleared, the base address ends in '/'. Complete is set when name, base
// address and user are all given and none begins with "?"; only such a map
// is entered at the head of the server-map list, with AccessFlags 0x80000000
// and, when a proxy is kept, 0x100; the list then clears this record. Cred
// is "FirstMap.Cred" (a scrambled password in base64) unless absent or
// beginning with "?"; when set, its plain text replaces Password.
struct PlvFirstMapSettings {
    BOOLEAN Complete;
    WCHAR ServerName[56 + 1];
    WCHAR ProxyAddress[128 + 1];
    WCHAR ServerAddress[128 + 1];
    WCHAR Domain[40 + 1];
    WCHAR UserName[40 + 1];
    WCHAR Password[40 + 1];
    WCHAR Cred[254 + 1];
};
extern PlvFirstMapSettings PlvFirstMap;

// ---- Credential scrambling ----
// "CredScrambleKey" (REG_BINARY of 8 bytes): the DES key of the scrambled
// password texts (U8ENCRYPT and U8DECRYPT, "FirstMap.Cred", "AltCred");
// default the built-in key. Every component that keeps such
// texts relies on the same value, so a deployment that provisions another
// key makes the texts scrambled under the old one unreadable.
constexpr ULONG PLV_CRED_SCRAMBLE_KEY_BYTES = 8;
constexpr UCHAR PLV_DEFAULT_CRED_SCRAMBLE_KEY[PLV_CRED_SCRAMBLE_KEY_BYTES] = {0x3A, 0x91, 0x5C, 0xE2,
                                                                               0x07, 0xB4, 0x68, 0xDF};
extern UCHAR PlvCredScrambleKey[PLV_CRED_SCRAMBLE_KEY_BYTES];

// ---- Client-certificate pass codes ----
// "CertPassCodeSalt" (REG_SZ, at most 63 characters, UTF-8 here): the salt of
// the pass codes that protect the per-server client-certificate files;
// default the built-in text. A deployment that provisions another salt makes
// the files stored under the old one unopenable, so the user is asked to
// choose the certificate again.
constexpr ULONG PLV_CERT_PASSCODE_SALT_BYTES = 63 * 3 + 1;
#define PLV_DEFAULT_CERT_PASSCODE_SALT "Plv.ClientCertificate.4f1c9e27b8d3"
extern CHAR PlvCertPassCodeSalt[PLV_CERT_PASSCODE_SALT_BYTES];
