#include "sync/AccountExport.h"

#include <QDir>
#include <QFile>

#include "directory/Config.h"
#include "platform/Exception.h"
#include "sync/AccountCopy.h"

void WriteExportItems(TXmlConfigStorage& Target, const QList<TConfig*>& ItemList) {
  // Where in the items' paths the part below the exported storage begins.
  qsizetype cut = 0;
  for (TConfig* item : ItemList) {
    auto* folder = dynamic_cast<TAccountFolder*>(item);
    if (folder && folder->RootFolder()) {
      cut = folder->Name().size();
      continue;
    }
    const QString path = item->Path();
    const qsizetype last = path.lastIndexOf(QLatin1Char('\\'));
    const QString parent = last < 0 ? QString() : path.left(last);
    auto* into = dynamic_cast<TAccountFolder*>(Target.ByPath(parent.mid(cut), true));
    if (!into) {
      into = Target.RootFolder();
      cut = parent.size();
    }
    if (auto* account = dynamic_cast<TAccount*>(item)) {
      // Two exported accounts of one name both arrive.
      TCopyAction rename = caRename;
      (void)CopyAccount(into, account->Name(), false, account, rename);
    } else if (folder && !into->Items()->FolderByName(folder->Name())) {
      // Folders of one name from several storages become one.
      into->Items()->AddFolder(folder->Name(), true);
    }
  }
}

void SaveExportFile(TXmlConfigStorage& Target, bool Secret) {
  const QString file = Target.FileName();
  bool created = false;
  if (Secret) {
    // Clear passwords: readable by the owner only, from the first byte on
    // (the save keeps the permissions of the file it replaces).
    QFile f(file);
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    if (f.exists()) {
      if (!f.setPermissions(owner))
        throw Exception(QStringLiteral("Cannot make the file \"%1\" private to its owner. %2")
                            .arg(QDir::toNativeSeparators(file), f.errorString()));
    } else {
      if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, owner))
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(file), f.errorString()));
      f.close();
      created = true;
    }
  }
  try {
    Target.Save();
  } catch (...) {
    if (created) QFile::remove(file);
    throw;
  }
}
