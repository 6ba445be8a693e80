// The resource ids of the web check-in library (lvwebcheckinui.rc).
#pragma once

enum : unsigned {
    StringHostName = 5760,
    StringCaption = 5764,
    StringLoading = 5766,
    StringLoadingCheckin = 5768,
    StringForeignSite = 5769,
    StringForeignCaption = 5770,
    StringSchemaInvalid = 5771,
    StringSchemaFailed = 5772,
    StringRouting = 5773,
    StringClassicMissing = 5781,
    MenuForm = 5776,
    IconForm = 5777,
    CommandReload = 34688,
    CommandClose = 34690,
};
