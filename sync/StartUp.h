#pragma once

#include <QStringList>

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

// How long a directory request of an unattended run waits for its answer when
// the account sets no time limit, in ms: VX_LDAP_TIMEOUT, else 60000.
int unattendedDirectoryTimeout();

}  // namespace vx
