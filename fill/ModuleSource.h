// A source file opened through the platform layer for one of the program's modules to read, which
// keeps the cause of the last failed read.
#pragma once

#include <string>

#include "fill/TagValues.h"
#include "platform/Errors.h"
#include "platform/Files.h"

class TModuleSource {
public:
  // Opens the file at Path (a Windows path); see IsOpen, OpenError and Facts.
  explicit TModuleSource(const std::string& Path);
  TModuleSource(const TModuleSource&) = delete;
  TModuleSource& operator=(const TModuleSource&) = delete;

  bool IsOpen() const { return FFile.IsOpen(); }
  TOSError OpenError() const { return FError.Number; }
  // The file as it was opened.
  const TFileFacts& Facts() const { return FFacts; }
  // The view a module reads through; valid while this object lives.
  const TTagSource& Source() const { return FSource; }
  // The cause of the last read that failed; Success when none did.
  TOSError ReadError() const { return FReadError; }

private:
  std::string FPath;
  TSysError FError;
  TFileFacts FFacts;
  TFile FFile;
  mutable TOSError FReadError = WinError::Success;
  TTagSource FSource;
};
