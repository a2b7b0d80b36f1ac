#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Prepares what the program reads at start for one automatic synchronisation:
// a directory account in the per-user store named by "StartupSession", and the
// settings file with the mapping, the operator login and the ticked units. The
// caller points XDG_CONFIG_HOME, XDG_DATA_HOME and VX_COMMON_APPDATA at the
// folders to use before calling.
namespace vxtest {

struct ProgramSetup {
  QString accountName = QStringLiteral("Directory");
  QString server = QStringLiteral("127.0.0.1");
  int port = 389;
  // LDAPS, and the bind: 0 simple, 1 Negotiate.
  bool ssl = false;
  int authMethod = 0;
  // The account's "Chase referrals" (on by default, as shipped).
  bool chaseReferrals = true;
  QString base;
  QString user;
  QString password;
  // When set, stored as the account's credentials value instead (a damaged one).
  QByteArray rawCredentials;
  // The account's limits (0: none) and page size.
  int timeLimit = 0;
  int sizeLimit = 0;
  int pageSize = 100;
  QString serviceLogin = QStringLiteral("operator");
  QString servicePassword = QStringLiteral("secret");
  // "member=row" lines of the mapping (rows of the window's grid).
  QStringList tags;
  // Rows the operator added after the fixed ones: "attribute=description".
  QStringList addTags;
  QStringList enRootGroups;
  QString rootEmpGr = QStringLiteral("1");
  QString keyFrmt = QStringLiteral("0");
  bool tabCheck = false;
  bool userBlockFlag = true;
  bool notUpdatePhoto = false;
  // The off-boarding option and its share, as shipped.
  bool lockGone = false;
  int lockGoneShare = 10;
};

// The mapping of the synchronisation fields to the fixed grid rows and the
// rows of `addTags` used by the demo and the whole-program test.
ProgramSetup standardSetup();

// The mapping an operator makes for the Samba domain controller of the tests
// (TestServers::addc()), as its administrator over LDAPS: the fixed rows of
// the grid, the key in "pager" and the id written back to `idAttribute`
// (added rows from 19 on); only the top-level unit `unitRdn` ticked.
ProgramSetup adSetup(const QString& unitRdn, const QString& idAttribute);

// Writes the account, "StartupSession" and Config.vxf; false with the reason.
bool writeProgramSetup(const ProgramSetup& s, QString* error = nullptr);
// As writeProgramSetup where nothing is there yet; a settings file that
// exists is left alone, an account that exists only gets server and port.
bool keepProgramSetup(const ProgramSetup& s, QString* error = nullptr);
// Only the account and "StartupSession".
bool writeAccountSetup(const ProgramSetup& s, QString* error = nullptr);

}  // namespace vxtest
