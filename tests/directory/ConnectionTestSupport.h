#pragma once

#include <QTemporaryDir>

#include "directory/Config.h"

namespace vxtest {

// One account in an XML accounts storage of its own, in a temporary folder.
class ConfigFixture {
 public:
  ConfigFixture() : storage_(dir_.filePath("accounts.dwc")) {
    account_ = storage_.RootFolder()->Items()->AddAccount("Test", true);
  }
  TAccount* account() const { return account_; }
  TXmlConfigStorage& storage() { return storage_; }

 private:
  QTemporaryDir dir_;
  TXmlConfigStorage storage_;
  TAccount* account_;
};

}  // namespace vxtest
