/*
 * Checks the decisions taken from the command line and the display settings at the start of the
 * program. Two small suites test the switch readers on a raw argument list. A larger one runs
 * parseCommandLine, which settles on a run, help, version or a refusal with its message, and then
 * checks that the switch readers agree with it about the same arguments. The last suite asks
 * whether a window could be shown. All the functions get their input as parameters, so no test
 * depends on the environment it runs in.
 */
#include <gtest/gtest.h>

#include "sync/StartUp.h"

namespace {

struct SwitchCase {
  const char* name;
  // The whole list with the program's name first. The readers skip that first element, so a
  // program that is itself called -a doesn't switch anything on.
  QStringList args;
  // The expected answer of whichever reader the suite calls. The preview suite reuses this struct,
  // and there it means that the preview switch was found.
  bool automatic;
};
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.name;
}

class AutoSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(AutoSwitch, IsReadByHand) {
  EXPECT_EQ(vx::hasAutoSwitch(GetParam().args), GetParam().automatic);
}

// The switch counts when a whole argument after the first is a dash or a slash and the letter, in
// either case. A longer word such as -auto isn't cut down to its first letter.
INSTANTIATE_TEST_SUITE_P(Arguments, AutoSwitch,
                         ::testing::Values(SwitchCase{"dash_lower", {"prog", "-a"}, true},
                                           SwitchCase{"dash_upper", {"prog", "-A"}, true},
                                           SwitchCase{"slash_lower", {"prog", "/a"}, true},
                                           SwitchCase{"slash_upper", {"prog", "/A"}, true},
                                           SwitchCase{
                                               "after_other_args", {"prog", "x", "-a"}, true},
                                           SwitchCase{"bare_letter", {"prog", "a"}, false},
                                           SwitchCase{"longer_word", {"prog", "-auto"}, false},
                                           SwitchCase{"double_dash", {"prog", "--a"}, false},
                                           SwitchCase{"program_name_only", {"-a"}, false},
                                           SwitchCase{"none", {"prog"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class PreviewSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(PreviewSwitch, IsReadByHand) {
  EXPECT_EQ(vx::hasPreviewSwitch(GetParam().args), GetParam().automatic);
}

// The long form needs both dashes: --PREVIEW is taken in any case, -preview is not.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PreviewSwitch,
    ::testing::Values(SwitchCase{"dash_n", {"prog", "-a", "-n"}, true},
                      SwitchCase{"slash_upper", {"prog", "/a", "/N"}, true},
                      SwitchCase{"long", {"prog", "-a", "--preview"}, true},
                      SwitchCase{"long_upper", {"prog", "--PREVIEW", "-a"}, true},
                      SwitchCase{"single_dash_word", {"prog", "-a", "-preview"}, false},
                      SwitchCase{"other_letter", {"prog", "-a", "-m"}, false},
                      SwitchCase{"program_name_only", {"-n"}, false},
                      SwitchCase{"none", {"prog", "-a"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// What the program makes of its command line before it reads or writes
// anything: a misspelt switch next to -a must not start a real run.
struct CommandLineCase {
  const char* name;
  // Unlike the args of SwitchCase, this list leaves the program's name out, and the test puts it
  // in front.
  QStringList args;  // after the program's name
  vx::TCommandLine::TAction action;
  bool automatic = false;
  bool preview = false;
  // Compared for every row, so a run, help or version must come back with an empty message. Rows
  // that are refused spell out false, false just to reach this field.
  const char* refusal = "";
};
void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, IsReadBeforeTheStart) {
  const CommandLineCase& c = GetParam();
  const vx::TCommandLine line = vx::parseCommandLine(QStringList{"VxLdapIntegration"} + c.args);
  EXPECT_EQ(line.Action, c.action);
  EXPECT_EQ(line.Refusal.toStdString(), c.refusal);
  // The two flags are compared for a run alone, as a refused line or a request for help starts
  // nothing.
  if (line.Action == vx::TCommandLine::clRun) {
    EXPECT_EQ(line.Automatic, c.automatic);
    EXPECT_EQ(line.Preview, c.preview);
    // The controller reads the same switches again from the arguments.
    const QStringList all = QStringList{"VxLdapIntegration"} + c.args;
    EXPECT_EQ(vx::hasAutoSwitch(all), c.automatic);
    // A preview exists just as part of an automatic run, so the reader's answer is combined with
    // the automatic flag before it is compared.
    EXPECT_EQ(c.automatic && vx::hasPreviewSwitch(all), c.preview);
  }
}

using A = vx::TCommandLine;
// Qt's own options pass for a window start, and one like -platform takes the next word as its
// value; next to -a the same option is refused. One LDAP address is taken and a second is refused.
// An unknown option wins over a later --help, so a typo is reported and not hidden. The message
// says option for a word with a dash and argument for anything else, /preview included.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        CommandLineCase{"window", {}, A::clRun},
        CommandLineCase{"automatic", {"/A"}, A::clRun, true},
        CommandLineCase{"preview", {"-a", "-n"}, A::clRun, true, true},
        CommandLineCase{"preview_first_any_case", {"--PREVIEW", "-a"}, A::clRun, true, true},
        CommandLineCase{"ldap_address_for_the_window", {"LDAPS://dc1.corp.example/"}, A::clRun},
        CommandLineCase{"qt_options_of_the_window",
                        {"-platform", "offscreen", "--style", "fusion", "-stylesheet=x.qss",
                         "-reverse"},
                        A::clRun},
        CommandLineCase{"help", {"--help"}, A::clHelp},
        CommandLineCase{"help_short_with_a", {"-a", "-h"}, A::clHelp},
        CommandLineCase{"version", {"--version"}, A::clVersion},
        CommandLineCase{"misspelt_preview", {"-a", "--preveiw"}, A::clRefused, false, false,
                        "unknown option '--preveiw'"},
        CommandLineCase{"preview_with_one_dash", {"-a", "-preview"}, A::clRefused, false, false,
                        "unknown option '-preview'"},
        CommandLineCase{"preview_without_dashes", {"-a", "preview"}, A::clRefused, false, false,
                        "unexpected argument 'preview'"},
        CommandLineCase{"slash_word", {"/a", "/preview"}, A::clRefused, false, false,
                        "unexpected argument '/preview'"},
        CommandLineCase{"unknown_before_help", {"--bogus", "--help"}, A::clRefused, false, false,
                        "unknown option '--bogus'"},
        CommandLineCase{"qt_option_with_a", {"-a", "-platform", "offscreen"}, A::clRefused, false,
                        false, "unknown option '-platform'"},
        CommandLineCase{"qt_option_without_its_value", {"-display"}, A::clRefused, false, false,
                        "option '-display' needs a value"},
        CommandLineCase{"address_with_a", {"-a", "ldap://dc1/"}, A::clRefused, false, false,
                        "unexpected argument 'ldap://dc1/'"},
        CommandLineCase{"second_address", {"ldap://a/", "ldap://b/"}, A::clRefused, false, false,
                        "unexpected argument 'ldap://b/'"},
        CommandLineCase{"preview_without_a", {"-n"}, A::clRefused, false, false,
                        "a preview (-n, --preview) is of an unattended run: add -a"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisplayCase {
  const char* name;
  // The platform choice in Qt's form: names separated by semicolons, each with options of its own
  // after a colon. Empty means that no choice was made.
  const char* platform;
  const char* x11;
  const char* wayland;
  bool available;
};
void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(WindowDisplay, IsThereOrNot) {
  const DisplayCase& c = GetParam();
  EXPECT_EQ(vx::displayAvailable(c.platform, c.x11, c.wayland), c.available);
}

// Without a chosen platform either display will do. With one, its own kind of display must be
// there: xcb fails with just wayland-0, while wayland;xcb passes with :1 because the second name
// can use it. Offscreen needs no display, and xcb:nograb counts as xcb.
INSTANTIATE_TEST_SUITE_P(
    Environments, WindowDisplay,
    ::testing::Values(DisplayCase{"server", "", "", "", false},
                      DisplayCase{"x11", "", ":0", "", true},
                      DisplayCase{"wayland", "", "", "wayland-0", true},
                      DisplayCase{"offscreen", "offscreen", "", "", true},
                      DisplayCase{"xcb_without_display", "xcb", "", "wayland-0", false},
                      DisplayCase{"wayland_then_xcb", "wayland;xcb", ":1", "", true},
                      DisplayCase{"xcb_with_options", "xcb:nograb", ":0", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
