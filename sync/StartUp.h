#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vx {

// Exit codes of the program. Automatic mode ends with one of them; an
// interactive session ends with ecOk unless its start failed.
enum TExitCode : int {
  ecOk = 0,           // the run finished (or the window was closed)
  ecStartFailed = 1,  // unexpected error while starting
  ecNoDatabase = 2,   // the Vexmora database could not be opened
  ecNoDirectory = 3,  // no directory connection (start-up connection missing or failed)
  ecNoService = 4,    // the Vexmora service session could not be opened
  ecNoMapping = 5,    // no attribute is mapped to an employee field
  ecRunFailed = 6,    // the run itself failed or was stopped
  ecAlreadyRunning = 7,  // automatic mode: another instance of the program runs
  ecRunIncomplete = 8,   // the run went through, but some of its writes failed (logged)
};

// True when the arguments (program name first, as QCoreApplication gives
// them) hold the automatic-mode switch: "a" after "-" or "/", case ignored.
bool hasAutoSwitch(const QStringList& arguments);
// The preview switch of an automatic run: "--preview", or "n" after "-" or
// "/", case ignored.
bool hasPreviewSwitch(const QStringList& arguments);

// What the command line asks for. It is read before anything else, so that an
// argument the program does not know ends it before a file or a peer is
// touched, and the help and the version need no display.
struct TCommandLine {
  enum TAction { clRun, clHelp, clVersion, clRefused };
  TAction Action = clRun;
  bool Automatic = false;  // -a
  bool Preview = false;    // --preview, -n
  // The window's platform (Qt's -platform), empty when not given.
  QString Platform;
  // Why the command line is refused: one line.
  QString Refusal;
};

// Reads the arguments (program name first). Known: the automatic and preview
// switches above, -h and --help, --version; without -a also Qt's options of
// the window (-platform, -display, -style, ...) and one ldap:// or ldaps://
// address, as the protocol handler passes it (the window does not open it).
// Anything else is refused, as is a preview without -a.
TCommandLine parseCommandLine(const QStringList& arguments);

// The synopsis, printed after a refusal; the help (--help): every option, the
// exit codes and where the log goes.
QString usageText();
QString helpText();
// "VxLdapIntegration <version>".
QString versionText();

// True when the window can open: a platform that needs no display (as
// "offscreen"), or the display of X11 or Wayland that the platform uses.
// `platform` is -platform or else QT_QPA_PLATFORM.
bool displayAvailable(const QString& platform, const QString& x11Display,
                      const QString& waylandDisplay);

// The end of a start that goes no further: prints the help or the version
// (exit 0), or why the command line is refused with the usage, or that the
// window needs a display (exit 1). std::nullopt when the program starts.
std::optional<int> answerBeforeStart(const TCommandLine& line);

// How long a directory request of an unattended run waits for its answer when
// the account sets no time limit, in ms: VX_LDAP_TIMEOUT, else 60000.
int unattendedDirectoryTimeout();

}  // namespace vx
