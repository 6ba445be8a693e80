// Ids of the item library's string table (itemcat.rc): the captions name
// the operation that failed, the texts the reason.
#pragma once

#include "win32/win32.h"

// Gives ReportError and the operation entry points the numbers of what to show: an operation
// passes its caption id together with the text id of the cause, as UploadContent pairs
// ItemCaptionUpload with ItemTextBadFile. The numbers must match the entries of the string table,
// so a value changed here alone would pick another string or none.
constexpr UINT ItemCaptionUpload = 6800;
constexpr UINT ItemCaptionCopy = 6801;
constexpr UINT ItemCaptionMove = 6802;
constexpr UINT ItemCaptionCreateCollection = 6803;
constexpr UINT ItemCaptionCreateGroup = 6804;
constexpr UINT ItemCaptionCreateUser = 6805;
constexpr UINT ItemCaptionCreateOther = 6806;
constexpr UINT ItemCaptionDelete = 6807;
constexpr UINT ItemCaptionEdit = 6808;
constexpr UINT ItemCaptionLoadProps = 6809;
constexpr UINT ItemCaptionLoadThumbnail = 6810;
constexpr UINT ItemCaptionSaveProps = 6811;
constexpr UINT ItemCaptionLoadChildren = 6813;
constexpr UINT ItemCaptionDownload = 6814;
constexpr UINT ItemCaptionLock = 6815;
constexpr UINT ItemCaptionSelect = 6816;
constexpr UINT ItemCaptionCreate = 6817;
constexpr UINT ItemCaptionFind = 6818;

// The numbering has gaps, such as 6812 among the captions and 6834 among the texts, so an id can't
// be derived by counting on from its neighbour. Where a text's note names a placeholder, the
// caller has to supply that argument.
constexpr UINT ItemTextThumbnailOf = 6825;        // "%s": the item's displayname
constexpr UINT ItemTextThumbnailOfUnknown = 6826;
constexpr UINT ItemTextErrorType = 6827;           // "%d": the status
constexpr UINT ItemTextNoWorker = 6828;
constexpr UINT ItemTextNoGateway = 6829;
constexpr UINT ItemTextBadUploadSource = 6830;
constexpr UINT ItemTextBadFile = 6831;
constexpr UINT ItemTextBadObjectFormat = 6832;
constexpr UINT ItemTextGatewayFault = 6833;
constexpr UINT ItemTextTempFile = 6835;
constexpr UINT ItemTextBadHandle = 6836;
constexpr UINT ItemTextBadServer = 6837;
constexpr UINT ItemTextNoTitle = 6838;
constexpr UINT ItemTextMissingParameters = 6839;
constexpr UINT ItemTextNoMonitorLibrary = 6840;
constexpr UINT ItemTextNoServerAccess = 6841;
constexpr UINT ItemTextUnreadableReply = 6847;
constexpr UINT ItemTextBadSearchRequest = 6855;
constexpr UINT ItemTextNoMailConverter = 6864;
constexpr UINT ItemTextOpening = 6867;             // "%s": the item's title
