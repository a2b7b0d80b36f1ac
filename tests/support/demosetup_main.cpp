// Writes the start-up account and the settings file for one synchronisation
// of the demo directory (see scripts/demo.sh), or, when an earlier run left
// them, points the account at the peers' new address. With --bring-forward it
// only asks the program's running window to come forward (a second demo
// start), and exits 3 when no window answers.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "support/ProgramSetup.h"
#include "sync/SingleInstance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser p;
  p.addHelpOption();
  const QCommandLineOption port("port", "Directory port.", "port", "389");
  const QCommandLineOption base("base", "Base DN of the account.", "dn");
  const QCommandLineOption user("user", "Bind DN.", "dn");
  const QCommandLineOption password("password", "Bind password.", "text");
  const QCommandLineOption units("unit", "A ticked top-level unit (repeatable).", "rdn");
  const QCommandLineOption bringForward(
      "bring-forward", "Only bring the running program's window forward; nothing is written.");
  p.addOptions({port, base, user, password, units, bringForward});
  p.process(app);
  if (p.isSet(bringForward))
    return vx::SingleInstance::activateRunning(QStringLiteral("VxLdapIntegration")) ? 0 : 3;
  vxtest::ProgramSetup s = vxtest::standardSetup();
  s.port = p.value(port).toInt();
  s.base = p.value(base);
  s.user = p.value(user);
  s.password = p.value(password);
  s.enRootGroups = p.values(units);
  QString error;
  // What an earlier demo run left is the user's: the settings file stays as
  // it is, a stored account only follows the peers to their new port.
  if (!vxtest::keepProgramSetup(s, &error)) {
    std::fprintf(stderr, "setup failed: %s\n", qUtf8Printable(error));
    return 1;
  }
  return 0;
}
