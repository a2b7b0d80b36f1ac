#pragma once

// Copying and moving accounts and folders within a storage and between
// storages, with the name-clash question and its remembered answer. Only the
// configuration classes are touched; the question goes through the
// interaction (unattended it answers Cancel).

#include <QString>

#include "directory/Config.h"

// The answer in force for one kind of item (accounts or folders) during one
// copy operation. The caller sets it before the operation; the clash question
// may change it.
enum TCopyAction {
  caNone,       // no question: an existing account is overwritten, a folder merged
  caAsk,        // ask, without "Repeat for all"
  caAskOnce,    // ask with "Repeat for all"; a ticked answer holds for the rest
  caOverwrite,  // overwrite the existing account without asking
  caMerge,      // copy into the existing folder without asking
  caRename,     // create the item under a free name without asking
  caAbort       // skip this and every following item of that kind
};

// What to do with an item of `Kind` (eoAccounts or eoFolders) named `Name`
// that is about to go into `Folder`. `Existing` receives the item of that kind
// and name (letter case ignored), or nullptr; after a rename `Name` holds the
// free name and `Existing` is nullptr. `Action` keeps asking unless the answer
// was made sticky ("Repeat for all", or Cancel).
[[nodiscard]] TCopyAction ResolveNameClash(QString& Name, TAccountFolder* Folder, TEnumObjects Kind,
                                           TCopyAction& Action, TConfig*& Existing);

// `Name`, or the first of "Name [2]", "Name [3]", ... that no item of `Kind`
// in `Folder` bears.
[[nodiscard]] QString UniqueItemName(TAccountFolder* Folder, const QString& Name,
                                     TEnumObjects Kind);

// Copies the account `Source` into `TargetFolder` under `Name`, resolving a
// clash by `AccountAction`. The copy holds every value of the source and its
// user name; the password only when the target storage can store passwords.
// With `Move` the source is deleted once copied (never when it is the target
// itself). Returns the account that received the copy, nullptr when the clash
// answer skipped it. Configuration errors are thrown (Exception).
TAccount* CopyAccount(TAccountFolder* TargetFolder, const QString& Name, bool Move,
                      TAccount* Source, TCopyAction& AccountAction);

// Copies the folder `Source` with its sub-folders and accounts into
// `TargetFolder`, resolving folder clashes by `FolderAction` and account
// clashes by `AccountAction`. A target that is the source or lies below it is
// refused (Exception). With `Move` each item is deleted once copied and a
// folder only when all it held was copied; a storage's root folder stays.
// Returns true when nothing was skipped.
bool CopyFolder(TAccountFolder* Source, TAccountFolder* TargetFolder, bool Move,
                TCopyAction& FolderAction, TCopyAction& AccountAction);
