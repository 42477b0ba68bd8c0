// The error codes of the file plugin, sent to script as the integer message of an
// error result. The numbering is the one script-side file APIs use.
#pragma once

enum LMRFileError : int {
  LMRFileErrorNoError = 0,
  LMRFileErrorNotFound = 1,
  LMRFileErrorSecurity = 2,
  LMRFileErrorAbort = 3,
  LMRFileErrorNotReadable = 4,
  LMRFileErrorEncoding = 5,
  LMRFileErrorNoModificationAllowed = 6,
  LMRFileErrorInvalidState = 7,
  LMRFileErrorSyntax = 8,
  LMRFileErrorInvalidModification = 9,
  LMRFileErrorQuotaExceeded = 10,
  LMRFileErrorTypeMismatch = 11,
  LMRFileErrorPathExists = 12,
};
