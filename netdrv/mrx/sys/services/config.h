// The driver's configuration: the values of the service's Parameters key,
// read once at driver entry into the settings (settings.h) and the device
// state; the small plvmrx.cfg file read at redirector start; single-value
// readers for later use; and the numbered parameters through which user mode
// reads and changes the settings at run time. Every value is optional: a
// missing value, one of the wrong type or an over-long text leaves the
// built-in value.
#pragma once

#include "nt/nt.h"
#include "nt/ntsec.h"

struct PlvDeviceState;

// The registry value readers are the socket layer's (psock.h).

// ---- Start-up ----
// Reads the whole Parameters key (once, at driver entry, before any request
// can arrive): the settings, the application lists, the first server map,
// the folders and the four desktop.ini templates. Without the key only a few
// built-in values change.
void Config_ReadParameters(PlvDeviceState* State);
// Reads "\DosDevices\C:\ProgramData\LumavaultDrive\plvmrx.cfg" (at redirector
// start): "Transport=None" sets PlvTransportOff, "Transport=" with anything
// else clears it; "ReuseConnection=Yes" sets the connection-reuse switch,
// with anything else clears it; a key that does not occur leaves its switch.
// Only the first 78 bytes count; 11 bytes or fewer are ignored. FALSE only
// when the file cannot be opened.
BOOLEAN Config_ReadConfigFile();
// At unload: deletes the application lists (and lists replaced at run time)
// and frees the special directory entries.
void Config_FreeAppLists(PlvDeviceState* State);

// ---- Single values read later ----
// The DWORD of the Parameters key, or Default on any failure.
ULONG Config_ReadParameterDword(PCWSTR ValueName, ULONG Default);
// The REG_SZ of the Parameters key into Buffer (Size bytes); on failure the
// default text (when given, cut to fit) is copied instead. The read status.
NTSTATUS Config_ReadParameterString(PCWSTR ValueName, PCWSTR Default, PWCHAR Buffer, ULONG Size);
// The same below the product key of the user's own hive,
// "\Registry\User\<Sid>\SOFTWARE\Pelam\LumavaultDrive", whose file only
// that user and root can read; STATUS_INSUFFICIENT_RESOURCES when the key
// path cannot be built.
NTSTATUS Config_ReadUserProductValue(PSID Sid, PCWSTR ValueName, PCWSTR Default, PWCHAR Buffer, ULONG Size);
// Folder + "\" + FileName into a zero-filled Buffer of Capacity characters
// (no terminator written); a folder whose second character is ':' gets
// "\DosDevices\" in front. The characters written; 0 when the folder is
// empty or folder + name + 14 reach the capacity.
ULONG Path_BuildDosDevicesPath(PCWSTR Folder, PCWSTR FileName, PWCHAR Buffer, ULONG Capacity);

// ---- Numbered parameters (GETPARAM and SETPARAM) ----
// Parameter ids of the list texts and of the log folder.
constexpr ULONG PLV_PARAM_LOG_FOLDER = 60;
constexpr ULONG PLV_PARAM_FIRST_APP_LIST = 74;    // to 83, in PlvAppList order
constexpr ULONG PLV_PARAM_RETRY_HOSTS = 101;

// Switches and numbers. A switch is set from bit 0 of the value (from any
// non-zero value where the setting says so); an inverted bit is set by 0.
// Sizes (103 to 107) are given in their registry units (64 KiB or MiB) and
// kept in bytes; the socket-layer time-outs (39, 99, 100) are given as 100
// times the stored count; 88 chooses between the two highest transport
// switches (0: the first, 1: the second, else neither). Only the settings
// change: starting or stopping the trace writer and handing time-outs to the
// socket layer are the caller's. STATUS_INVALID_PARAMETER for an id that is
// no switch or number of the configuration, or a size that does not fit 32
// bits.
NTSTATUS Config_SetParam(PlvDeviceState* State, ULONG Id, ULONG Value);
// The value as SETPARAM takes it, and its answer type.
NTSTATUS Config_GetParam(PlvDeviceState* State, ULONG Id, PULONG Value, PULONG Type);
// Lists (74 to 83, 101): Text of Length bytes (UTF-16, comma-separated)
// replaces the list; an empty text leaves no list. Readers may still hold
// the old list, so it is kept until unload. The log folder (60): the trace
// file name is built anew in it, and cleared when that fails.
NTSTATUS Config_SetParamText(PlvDeviceState* State, ULONG Id, PCWSTR Text, ULONG Length);
// Lists: the items joined by ", " as narrow text with its terminator (an
// absent list gives 0 bytes). The log folder: the folder of the current
// trace file name, without "\DosDevices\", as UTF-16 with its terminator.
// *Size: the buffer's bytes in, the bytes written out;
// STATUS_BUFFER_TOO_SMALL when the text does not fit.
NTSTATUS Config_GetParamText(PlvDeviceState* State, ULONG Id, PVOID Buffer, PULONG Size);
