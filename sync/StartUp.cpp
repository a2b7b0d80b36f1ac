/*
 * Turns the program's arguments into a decision to run, print or refuse, and gives the exit code
 * for a start that ends early. parseCommandLine fills a TCommandLine and prints nothing;
 * answerBeforeStart takes that value, does the printing and checks for a display. The two switch
 * scans read the raw arguments by themselves, and TSyncController calls them as well, so they and
 * the parser must agree on what a switch is. No state is kept between calls; the environment is
 * read when it is needed.
 */
#include "sync/StartUp.h"

#include <QtGlobal>
#include <cstdio>

namespace vx {

namespace {

// "a" after "-" or "/", case ignored: the switches of the first program.
bool isLetterSwitch(const QString& a, char letter) {
  // The size test comes first because it guards both index reads: an empty argument ends there,
  // and "--a" with its three characters is no switch.
  return a.size() == 2 && (a[0] == '-' || a[0] == '/') && a[1].toLower() == QLatin1Char(letter);
}

bool isPreviewSwitch(const QString& a) {
  return a.compare(QLatin1String("--preview"), Qt::CaseInsensitive) == 0 || isLetterSwitch(a, 'n');
}

// Qt's own options of the window, which QApplication takes from the command
// line, with one dash or two: those that take the next argument as their
// value, those given as "-name=value", and the plain ones.
const char* const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme",
                                       "plugin",   "qwindowgeometry",    "qwindowicon",
                                       "qwindowtitle", "session",        "display",
                                       "geometry", "style",              "stylesheet"};
// Compared as prefixes, so "style=fusion" passes. "platform=xcb" matches neither this list nor the
// exact names, and parseCommandLine refuses it as unknown.
const char* const kQtJoinedOptions[] = {"style=", "stylesheet=", "qmljsdebugger="};
const char* const kQtFlags[] = {"reverse", "widgetcount"};

// The name of a Qt option without its dashes; empty for anything else.
QString qtOptionName(const QString& a) {
  if (!a.startsWith(QLatin1Char('-'))) return {};
  // At most two dashes go: "--style" and "-style" both give "style", while "-" and "--" give an
  // empty name that no list holds.
  return a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
}

template <size_t N>
bool listed(const char* const (&names)[N], const QString& name) {
  for (const char* n : names)
    if (name == QLatin1String(n)) return true;
  return false;
}

template <size_t N>
bool startsListed(const char* const (&names)[N], const QString& name) {
  for (const char* n : names)
    if (name.startsWith(QLatin1String(n))) return true;
  return false;
}

bool isDirectoryAddress(const QString& a) {
  // Looks at the scheme alone; the rest of the address is not checked.
  return a.startsWith(QLatin1String("ldap://"), Qt::CaseInsensitive) ||
         a.startsWith(QLatin1String("ldaps://"), Qt::CaseInsensitive);
}

TCommandLine refused(const QString& why) {
  // Starts from a fresh value, so switches read before the refusal are dropped from the result.
  TCommandLine line;
  line.Action = TCommandLine::clRefused;
  line.Refusal = why;
  return line;
}

}  // namespace

bool hasAutoSwitch(const QStringList& arguments) {
  // Index 0 is the program's name. The position of the switch does not matter.
  for (qsizetype i = 1; i < arguments.size(); ++i)
    if (isLetterSwitch(arguments[i], 'a')) return true;
  return false;
}

bool hasPreviewSwitch(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i)
    if (isPreviewSwitch(arguments[i])) return true;
  return false;
}

TCommandLine parseCommandLine(const QStringList& arguments) {
  TCommandLine line;
  // Settled before the loop, since "-a" may come last and Qt's options are accepted only without
  // it: "-style fusion -a" is refused at "-style". That also keeps "-style -a" from being read as
  // a window start with a style named "-a".
  line.Automatic = hasAutoSwitch(arguments);
  bool help = false, version = false;
  QString address;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (isLetterSwitch(a, 'a')) continue;
    if (isPreviewSwitch(a)) {
      line.Preview = true;
    } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      help = true;
    } else if (a == QLatin1String("--version")) {
      version = true;
    } else if (const QString qt = qtOptionName(a); !line.Automatic && listed(kQtValueOptions, qt)) {
      // Steps onto the value so that the loop does not judge it as an argument of its own. With
      // the program name and "-style" alone, i goes from 1 to 2, which equals the size, and the
      // value is missing.
      if (++i == arguments.size())
        return refused(QStringLiteral("option '%1' needs a value").arg(a));
      // Other values are checked for presence and then left to Qt; a repeated -platform overrides
      // the earlier one.
      if (qt == QLatin1String("platform")) line.Platform = arguments[i];
    } else if (!line.Automatic && (listed(kQtFlags, qt) || startsListed(kQtJoinedOptions, qt))) {
      continue;
    } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      // Must stay below the Qt tests, which would otherwise never see their dashed names. A lone
      // "-" has size 1 and falls through to the last branch.
      return refused(QStringLiteral("unknown option '%1'").arg(a));
    } else if (!line.Automatic && address.isEmpty() && isDirectoryAddress(a)) {
      // Kept to detect a second address, which then ends as an unexpected argument; it is not part
      // of the result.
      address = a;
    } else {
      return refused(QStringLiteral("unexpected argument '%1'").arg(a));
    }
  }
  // A preview of the window's run is not there: a dry run must not open a
  // window that runs for real.
  if (line.Preview && !line.Automatic)
    return refused(QStringLiteral("a preview (-n, --preview) is of an unattended run: add -a"));
  // Reached when nothing was refused, so "--help --bogus" is still a refusal. Help wins over the
  // version when both are given.
  if (help)
    line.Action = TCommandLine::clHelp;
  else if (version)
    line.Action = TCommandLine::clVersion;
  return line;
}

QString usageText() {
  return QStringLiteral(
      "Usage: VxLdapIntegration [ldap://server/...]   the window (it needs a display)\n"
      "       VxLdapIntegration -a [-n | --preview]    one synchronisation, unattended\n"
      "       VxLdapIntegration -h | --help | --version\n");
}

QString helpText() {
  return usageText() + QStringLiteral(
      "\n"
      "Copies people and organisational units from an LDAP directory into the Vexmora\n"
      "access-control system, and carries an LDAP browser and editor.\n"
      "\n"
      "Options:\n"
      "  -a, /a          run one synchronisation without a person and end; needs no display\n"
      "  -n, --preview   with -a: log and list what the run would change, write nothing\n"
      "  -h, --help      print this help and end\n"
      "      --version   print the version and end\n"
      "The window also takes Qt's options (-platform, -display, -style, ...).\n"
      "\n"
      "Exit codes:\n"
      "  0  run finished, window closed, or handed over to the instance already running\n"
      "  1  unexpected error while starting, or a command line that is refused\n"
      "  2  the Vexmora database could not be opened\n"
      "  3  no directory connection (start-up connection missing or failed)\n"
      "  4  the Vexmora service session could not be opened\n"
      "  5  no attribute mapped to an employee field\n"
      "  6  the run failed or was stopped\n"
      "  7  another instance of the program is already running: nothing was done\n"
      "  8  the run went through, but some reads or writes failed (each logged)\n"
      "\n"
      "Log: dd-mm-yyyy.txt beside the executable when that folder is the user's own\n"
      "and nobody else may write to it, else in $XDG_STATE_HOME/VxLdapIntegration\n"
      "(~/.local/state/VxLdapIntegration); a preview's list goes beside it. Under\n"
      "systemd every line also goes to the journal. See VxLdapIntegration(1).\n");
}

QString versionText() {
  // VX_VERSION has to be a string literal, because the three pieces are joined at compile time.
  return QStringLiteral("VxLdapIntegration " VX_VERSION "\n");
}

bool displayAvailable(const QString& platform, const QString& x11Display,
                      const QString& waylandDisplay) {
  // With no platform named, either display will do.
  if (platform.isEmpty()) return !x11Display.isEmpty() || !waylandDisplay.isEmpty();
  // A list of platforms is tried in its order; a name may carry options.
  for (const QString& entry : platform.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    // Cuts the options off: "xcb:name=value" is compared as "xcb".
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
    if (name == QLatin1String("xcb")) {
      // An unset variable rules out this entry, not the list: "xcb;wayland" with only
      // WAYLAND_DISPLAY set goes on to the second entry and succeeds.
      if (!x11Display.isEmpty()) return true;
    } else if (name.startsWith(QLatin1String("wayland"))) {
      if (!waylandDisplay.isEmpty()) return true;
    } else {
      return true;  // offscreen, vnc, eglfs, ...: no display variable to look at
    }
  }
  // Every entry needed a display that is not set, or the text held nothing but separators.
  return false;
}

std::optional<int> answerBeforeStart(const TCommandLine& line) {
  switch (line.Action) {
    case TCommandLine::clHelp:
      std::fputs(qUtf8Printable(helpText()), stdout);
      return ecOk;
    case TCommandLine::clVersion:
      std::fputs(qUtf8Printable(versionText()), stdout);
      return ecOk;
    case TCommandLine::clRefused:
      // Goes to stderr, unlike help and version, so that a refusal does not mix with output a
      // caller collects.
      std::fprintf(stderr, "VxLdapIntegration: %s\n%s", qUtf8Printable(line.Refusal),
                   qUtf8Printable(usageText()));
      return ecStartFailed;
    case TCommandLine::clRun:
      break;
  }
  // The command line takes precedence over the environment.
  const QString platform =
      line.Platform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : line.Platform;
  if (!line.Automatic && !displayAvailable(platform, qEnvironmentVariable("DISPLAY"),
                                           qEnvironmentVariable("WAYLAND_DISPLAY"))) {
    std::fputs("VxLdapIntegration: the window needs a display (DISPLAY or WAYLAND_DISPLAY); "
               "-a runs one synchronisation without one\n",
               stderr);
    return ecStartFailed;
  }
  return std::nullopt;
}

int unattendedDirectoryTimeout() {
  bool ok = false;
  const int ms = qEnvironmentVariable("VX_LDAP_TIMEOUT").trimmed().toInt(&ok);
  // An unset variable, text such as "30s", a number too large for int, zero and negatives all give
  // the default; " 1500 " gives 1500.
  return ok && ms > 0 ? ms : 60000;
}

}  // namespace vx
