#pragma once

#include <QString>
#include <QStringList>

// What the program trusts among the files others may have placed, and what it
// never hands out.
namespace vx {

// Why a file the program would run or apply (a template, a language file, a
// script or icon a template names, a trust file) cannot be trusted: it, its
// folder, or a folder above that someone other than this user or root can
// write (a folder above may be writable by all when it is sticky, as /tmp),
// as ssh refuses a key file that others can write. Empty when it can be
// trusted.
[[nodiscard]] QString untrustedBecause(const QString& path);

// A trusted file's bytes. The file is opened once and both checked and read
// through that descriptor, so that a link or name turned between the check
// and the read cannot hand over another file. `refusal` is why it was not
// read (the system's reason it cannot be opened, untrustedBecause's reasons
// for the file opened, or that it is no regular file), empty when `bytes`
// hold it.
struct TrustedFile {
  QByteArray bytes;
  QString refusal;
};
[[nodiscard]] TrustedFile readTrustedFile(const QString& path);

// The files that hold the program's own secrets: the key that protects the
// stored passwords, the per-user settings store (with its journal) and the
// synchronisation settings. Nothing outside input names (an LDIF's file
// values, a template script) reads or writes them.
[[nodiscard]] QStringList programSecretFiles();
// True when `path` is one of them: the same file (a link or a second name of
// it included) or the same path.
[[nodiscard]] bool isProgramSecretFile(const QString& path);
// The same for a file already open, by its device and inode.
[[nodiscard]] bool isProgramSecretFile(unsigned long long device, unsigned long long inode);
// A settings store opened from another file than the default one.
void registerSecretFile(const QString& path);

}  // namespace vx
