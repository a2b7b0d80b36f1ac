#pragma once

// The writing side of an account export: what goes into the new account file
// (*.dwc) and how it is saved. The connection manager asks for the items and
// the file.

#include <QList>

class TConfig;
class TXmlConfigStorage;

// Writes the items (storages as root folders, folders, accounts, in tree
// order) into `Target`, an empty storage: the structure below each exported
// storage kept relative to its root, folders of one name merged, clashing
// accounts under a free name.
void WriteExportItems(TXmlConfigStorage& Target, const QList<TConfig*>& ItemList);
// Saves an export file; with passwords in it, readable by its owner only.
// Throws Exception; the old file then stays as it was.
void SaveExportFile(TXmlConfigStorage& Target, bool Secret);
