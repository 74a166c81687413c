// errno to Windows error numbers, and the English text shown for each number.
#include "platform/Errors.h"

#include <cerrno>

TOSError WinErrorFromErrno(int Errno) {
  switch (Errno) {
  case ENOENT:
    return WinError::FileNotFound;
  case ENOTDIR:
    return WinError::PathNotFound;
  case EMFILE:
  case ENFILE:
    return WinError::TooManyOpenFiles;
  case EACCES:
  case EPERM:
  case EISDIR:
    return WinError::AccessDenied;
  case ENOMEM:
    return WinError::NotEnoughMemory;
  case EROFS:
    return WinError::WriteProtect;
  case ENODEV:
  case ENXIO:
  case ENOMEDIUM:
    return WinError::NotReady;
  case EBUSY:
  case ETXTBSY:
    return WinError::SharingViolation;
  case EEXIST:
    return WinError::FileExists;
  case EINVAL:
    return WinError::InvalidParameter;
  case ENOSPC:
  case EDQUOT:
    return WinError::DiskFull;
  case EILSEQ:
    return WinError::NameRefused;
  case ENAMETOOLONG:
    return WinError::FilenameTooLong;
  case EFBIG:
    return WinError::FileTooLarge;
  case ENOTCONN:
    return WinError::DeviceNotConnected;
  case ECANCELED:
    return WinError::Cancelled;
  default:
    // EIO and everything unlisted, 0 included: a call that failed must never read as success.
    return WinError::IoDevice;
  }
}

std::string SysErrorMessage(TOSError Code) {
  switch (Code) {
  case WinError::Success:
    return "The operation completed successfully.";
  case WinError::FileNotFound:
    return "The system cannot find the file specified.";
  case WinError::PathNotFound:
    return "The system cannot find the path specified.";
  case WinError::TooManyOpenFiles:
    return "The system cannot open the file.";
  case WinError::AccessDenied:
    return "Access is denied.";
  case WinError::NotEnoughMemory:
    return "Not enough memory resources are available to process this command.";
  case WinError::WriteProtect:
    return "The media is write protected.";
  case WinError::NotReady:
    return "The device is not ready.";
  case WinError::SharingViolation:
    return "The process cannot access the file because it is being used by another process.";
  case WinError::FileExists:
    return "The file exists.";
  case WinError::InvalidParameter:
    return "The parameter is incorrect.";
  case WinError::DiskFull:
    return "There is not enough space on the disk.";
  case WinError::SourceChanged:
    return "The source file changed while it was copied";
  case WinError::NameRefused:
    return "The target refused the name";
  case WinError::FilenameTooLong:
    return "The filename or extension is too long.";
  case WinError::FileTooLarge:
    return "The file is too large for the target's file system.";
  case WinError::DeviceNotConnected:
    return "The device is not connected.";
  case WinError::IoDevice:
    return "The request could not be performed because of an I/O device error.";
  case WinError::Cancelled:
    return "The operation was canceled by the user.";
  default:
    return "Error " + std::to_string(Code);
  }
}
