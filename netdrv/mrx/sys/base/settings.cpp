/*
 * Holds the storage of the driver-wide settings and puts them back to their built-in values. The
 * numbers come from one list that is expanded twice, as definitions and as the assignments in
 * Settings_ResetDefaults. Texts, the first-map record, the retry-host list, the scramble key and
 * the salt are outside that list, so a new one of these needs both a definition and a reset step
 * of its own. No lock is taken, and a reset writes the variables one after another, so a
 * concurrent reader can meet old and new values side by side.
 */
#include "settings.h"

#include "buffers.h"

// Every number setting with its built-in value: the value at load and the one
// Settings_ResetDefaults gives back, so the two cannot differ.
#define PLV_NUMBER_SETTINGS(X)                                                                                        \
    X(ULONG, PlvEventLogOptions, 0)                                                                                   \
    X(ULONG, PlvUserModeReady, 0)                                                                                     \
    X(ULONG, PlvReflectLogin, 0)                                                                                      \
    X(ULONG, PlvTroubleshootOptions, 0)                                                                               \
    X(ULONG, PlvDbgLoggingOptions, 0)                                                                                 \
    X(ULONG, PlvTraceLogBufferSize, PLV_DEFAULT_TRACE_LOG_BUFFER_SIZE)                                                \
    X(ULONG, PlvLogFormatOptions, 0)                                                                                  \
    X(ULONG, PlvDirEntriesCacheFastExpirySeconds, PLV_DEFAULT_DIR_FAST_EXPIRY)                                        \
    X(ULONG, PlvDirEntriesCacheSlowExpirySeconds, PLV_DEFAULT_DIR_SLOW_EXPIRY)                                        \
    X(ULONG, PlvDirEntriesCacheExpirePassSeconds, PLV_DEFAULT_DIR_EXPIRE_PASS)                                        \
    X(ULONG, PlvDirCacheMultiEntryQueryExpirySeconds, PLV_DEFAULT_DIR_MULTI_QUERY_EXPIRY)                             \
    X(ULONG, PlvDirCacheSingleEntryQueryExpirySeconds, PLV_DEFAULT_DIR_SINGLE_QUERY_EXPIRY)                           \
    X(ULONG, PlvDirectoryCacheLevel, 0)                                                                               \
    X(ULONG, PlvDirectoryMaxItems, PLV_DEFAULT_DIRECTORY_MAX_ITEMS)                                                   \
    X(ULONG, PlvNFDircacheThreshold, PLV_DEFAULT_NF_DIRCACHE_THRESHOLD)                                               \
    X(ULONG, PlvFilenameOptions, 0)                                                                                   \
    X(ULONG, PlvFileBufferingOptions, 0)                                                                              \
    X(ULONG, PlvGeneralOptions, PLV_GENERAL_OPTIONS_BUILT_IN)                                                         \
    X(ULONG, PlvAdminOptions, 0)                                                                                      \
    X(ULONG, PlvExternalAuthOptions, 0)                                                                               \
    X(ULONG, PlvSequentialWriteOptions, 0)                                                                            \
    X(ULONG, PlvDefaultSSLVersion, 0)                                                                                 \
    X(ULONG, PlvAltCredAuthFlags, 0)                                                                                  \
    X(UCHAR, PlvAutogenDesktopini, 0)                                                                                 \
    X(UCHAR, PlvAddOfflineShare, 0)                                                                                   \
    X(ULONG, PlvConnectionExpirySeconds, PLV_DEFAULT_CONNECTION_EXPIRY)                                               \
    X(LONGLONG, PlvSocketReceiveTimeout1, PLV_DEFAULT_SOCKET_RECEIVE_TIMEOUT1 * PLV_TICKS_PER_SECOND)                 \
    X(LONGLONG, PlvSocketReceiveTimeout2, PLV_DEFAULT_SOCKET_RECEIVE_TIMEOUT2 * PLV_TICKS_PER_SECOND)                 \
    X(LONGLONG, PlvResponseProgressWindow, PLV_DEFAULT_RESPONSE_PROGRESS_WINDOW * PLV_TICKS_PER_SECOND)              \
    X(ULONG, PlvResponseProgressBytes, PLV_DEFAULT_RESPONSE_PROGRESS_BYTES)                                           \
    X(ULONG, PlvResponseHeaderBytesMax, PLV_DEFAULT_RESPONSE_HEADER_BYTES_MAX)                                        \
    X(ULONG, PlvListingReplyBytesMax, PLV_DEFAULT_LISTING_REPLY_BYTES_MAX)                                            \
    X(ULONG, PlvReplyBytesPerSecondMin, PLV_DEFAULT_REPLY_BYTES_PER_SECOND_MIN)                                       \
    X(ULONG, PlvReplyExpectedBytes, PLV_DEFAULT_REPLY_EXPECTED_BYTES)                                                 \
    X(LONGLONG, PlvContinueReceiveTimeout1, PLV_DEFAULT_CONTINUE_RECEIVE_TIMEOUT * PLV_TICKS_PER_SECOND)              \
    X(LONGLONG, PlvContinueReceiveTimeout2, PLV_DEFAULT_CONTINUE_RECEIVE_TIMEOUT * PLV_TICKS_PER_SECOND)              \
    X(LONGLONG, PlvUserLoginTimeout, -(PLV_DEFAULT_USER_LOGIN_TIMEOUT * PLV_TICKS_PER_SECOND))                        \
    X(LONGLONG, PlvLVCommandStartTimeout, -(PLV_DEFAULT_COMMAND_START_TIMEOUT * PLV_TICKS_PER_SECOND))                \
    X(LONGLONG, PlvLVCommandStopTimeout, -(PLV_DEFAULT_COMMAND_STOP_TIMEOUT * PLV_TICKS_PER_SECOND))                  \
    X(LONGLONG, PlvFileBlockTransferTimeout, -(PLV_DEFAULT_FILE_BLOCK_TIMEOUT * PLV_TICKS_PER_SECOND))                \
    X(LONGLONG, PlvFileBlockWriteTimeout, -(PLV_DEFAULT_FILE_BLOCK_TIMEOUT * PLV_TICKS_PER_SECOND))                   \
    X(USHORT, PlvSocketConnectTimeout, 0)                                                                             \
    X(USHORT, PlvServerResponseReceiveTimeout, PLV_DEFAULT_SERVER_RESPONSE_TIMEOUT)                                   \
    X(USHORT, PlvClientRequestSendTimeout, PLV_DEFAULT_CLIENT_SEND_TIMEOUT)                                           \
    X(BOOLEAN, PlvTransportOff, FALSE)                                                                                \
    X(ULONG, PlvFileReadSLSThreshold, PLV_DEFAULT_PREFETCH_THRESHOLD)

// X(ULONG, PlvReflectLogin, 0) becomes "ULONG PlvReflectLogin = 0;". The type in the list must
// match the extern declaration in settings.h, or the file does not compile.
#define PLV_DEFINE_SETTING(Type, Name, Default) Type Name = Default;
// The defaults are constants, so the values are in place before any driver code runs.
// PLV_TICKS_PER_SECOND is a LONGLONG, which makes the time-out products signed 64-bit:
// PlvUserLoginTimeout is -(600 * 10,000,000) = -6,000,000,000, which 32 bits could not hold. The
// minus sign marks a relative wait; the receive time-outs stay positive, 30 s being 300,000,000.
PLV_NUMBER_SETTINGS(PLV_DEFINE_SETTING)
#undef PLV_DEFINE_SETTING

// Texts and records, empty by default.
WCHAR PlvLogFolder[PLV_LOG_FOLDER_CHARS];
// 261 bytes: 12 for the "\DosDevices\" prefix, 248 for the path and one for the NUL.
CHAR PlvPfxPath[PLV_PFX_PATH_BYTES];
CHAR PlvPfxPass[PLV_PFX_PASS_BYTES];
WCHAR PlvBaseDataFolder[PLV_CONFIG_FOLDER_CHARS];
WCHAR PlvWorkFolder[PLV_CONFIG_FOLDER_CHARS];
// 715 bytes: 234 * 3 for the folder in UTF-8, 12 for "plvshext.dll" and one for the NUL.
CHAR PlvIconFile[PLV_ICON_FILE_BYTES];
PlvFirstMapSettings PlvFirstMap;

// NULL at load. This pointer owns its list, so it stays out of the number list: a plain assignment
// on reset would lose the list without freeing it.
ValueList* PlvSocketConnectRetryHosts;

// An array cannot be initialised from another array, so the bytes are named one by one. A change
// of PLV_CRED_SCRAMBLE_KEY_BYTES needs a matching change here, since elements left out would be
// zero.
UCHAR PlvCredScrambleKey[PLV_CRED_SCRAMBLE_KEY_BYTES] = {
    PLV_DEFAULT_CRED_SCRAMBLE_KEY[0], PLV_DEFAULT_CRED_SCRAMBLE_KEY[1], PLV_DEFAULT_CRED_SCRAMBLE_KEY[2],
    PLV_DEFAULT_CRED_SCRAMBLE_KEY[3], PLV_DEFAULT_CRED_SCRAMBLE_KEY[4], PLV_DEFAULT_CRED_SCRAMBLE_KEY[5],
    PLV_DEFAULT_CRED_SCRAMBLE_KEY[6], PLV_DEFAULT_CRED_SCRAMBLE_KEY[7],
};

// 190 bytes: 63 characters of up to three UTF-8 bytes each, and the NUL. The bytes after the
// built-in text start as zero.
CHAR PlvCertPassCodeSalt[PLV_CERT_PASSCODE_SALT_BYTES] = PLV_DEFAULT_CERT_PASSCODE_SALT;

// Also resets values that do not come from the registry, such as PlvUserModeReady and
// PlvTransportOff; whoever set those must set them again after this call.
void Settings_ResetDefaults()
{
#define PLV_RESET_SETTING(Type, Name, Default) Name = Default;
    // Here the same list turns into assignments, for example PlvConnectionExpirySeconds = 30.
    PLV_NUMBER_SETTINGS(PLV_RESET_SETTING)
#undef PLV_RESET_SETTING
    RtlZeroMemory(PlvLogFolder, sizeof(PlvLogFolder));
    RtlZeroMemory(PlvPfxPath, sizeof(PlvPfxPath));
    // The whole array is cleared and not just its first character, so nothing of an earlier pass
    // phrase stays behind the NUL.
    RtlZeroMemory(PlvPfxPass, sizeof(PlvPfxPass));
    RtlZeroMemory(PlvBaseDataFolder, sizeof(PlvBaseDataFolder));
    RtlZeroMemory(PlvWorkFolder, sizeof(PlvWorkFolder));
    RtlZeroMemory(PlvIconFile, sizeof(PlvIconFile));
    RtlZeroMemory(&PlvFirstMap, sizeof(PlvFirstMap));
    // Freed before the pointer is cleared, as no other reference to the list is kept here.
    // Clearing it afterwards keeps the next reset from freeing the same list twice.
    ValueList_Delete(PlvSocketConnectRetryHosts);
    PlvSocketConnectRetryHosts = NULL;
    RtlCopyMemory(PlvCredScrambleKey, PLV_DEFAULT_CRED_SCRAMBLE_KEY, sizeof(PlvCredScrambleKey));
    // The built-in salt is shorter than the array: 34 characters and a NUL fill 35 of 190 bytes.
    // Without this step the tail of a longer salt would remain after them, and the array would
    // differ from its state at load.
    RtlZeroMemory(PlvCertPassCodeSalt, sizeof(PlvCertPassCodeSalt));
    // The macro is a string literal, so sizeof gives its length with the NUL and not the size of a
    // pointer.
    RtlCopyMemory(PlvCertPassCodeSalt, PLV_DEFAULT_CERT_PASSCODE_SALT, sizeof(PLV_DEFAULT_CERT_PASSCODE_SALT));
}
