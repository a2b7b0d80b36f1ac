#include <gtest/gtest.h>

#include "sync/StartUp.h"

namespace {

struct SwitchCase {
  const char* name;
  QStringList args;
  bool automatic;
};
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.name;
}

class AutoSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(AutoSwitch, IsReadByHand) {
  EXPECT_EQ(vx::hasAutoSwitch(GetParam().args), GetParam().automatic);
}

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
