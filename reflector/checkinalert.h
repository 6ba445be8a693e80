// The alert about a failed check-in, shown on a thread of its own.
#pragma once

class PlvCheckinFailureAlertUI {};
