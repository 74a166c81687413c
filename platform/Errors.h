// Windows error numbers as this program reports them, and a short English text for each.
#pragma once

#include "platform/Types.h"

namespace WinError {
constexpr TOSError Success = 0;
constexpr TOSError FileNotFound = 2;
constexpr TOSError PathNotFound = 3;
constexpr TOSError TooManyOpenFiles = 4;
constexpr TOSError AccessDenied = 5;
constexpr TOSError NotEnoughMemory = 8;
constexpr TOSError WriteProtect = 19;
constexpr TOSError NotReady = 21;
constexpr TOSError SharingViolation = 32;
constexpr TOSError FileExists = 80;
constexpr TOSError InvalidParameter = 87;
constexpr TOSError SourceChanged = 100; // the copier's short read: the source shrank under it
constexpr TOSError DiskFull = 112;
constexpr TOSError NameRefused = 123;
constexpr TOSError FilenameTooLong = 206;
constexpr TOSError FileTooLarge = 223;
constexpr TOSError IoDevice = 1117;
constexpr TOSError DeviceNotConnected = 1167;
constexpr TOSError Cancelled = 1223;
} // namespace WinError

// errno -> Windows error number; the only place that looks at errno values.
TOSError WinErrorFromErrno(int Errno);

// "The system cannot find the file specified." and so on; unknown numbers get a generic text.
std::string SysErrorMessage(TOSError Code);
