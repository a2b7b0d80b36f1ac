#pragma once

#include "platform/Exception.h"

// The general run-time errors that the helpers raise and callers catch by kind.

// A text that is not a valid number, date or time.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Stream and file errors.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A file that could not be opened for reading.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  // "Cannot open file "<name>". <reason>"
  static EFOpenError forFile(const QString& fileName, const QString& reason);
};

// A file that could not be created or replaced.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  // "Cannot create file "<name>". <reason>"
  static EFCreateError forFile(const QString& fileName, const QString& reason);
};

// Reading or writing an open stream failed.
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
