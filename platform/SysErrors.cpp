/*
 * Builds the messages for failed file opens and creates, and returns the exception for the caller
 * to throw.
 */
#include "platform/SysErrors.h"

EFOpenError EFOpenError::forFile(const QString& fileName, const QString& reason) {
  return EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, reason));
}

EFCreateError EFCreateError::forFile(const QString& fileName, const QString& reason) {
  return EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason));
}
