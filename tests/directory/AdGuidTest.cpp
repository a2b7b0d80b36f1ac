#include <gtest/gtest.h>

#include <ostream>

#include "directory/AdGuid.h"

// The order in which Active Directory stores a GUID, held against bytes
// written out by hand: the program and the test fixtures share one converter,
// so only fixed bytes tell a wrong order.
namespace {

struct GuidCase {
  const char* name;
  const char* text;
  const char* stored;  // hex, as the directory keeps it
};

void PrintTo(const GuidCase& c, std::ostream* os) {
  *os << c.name;
}

class AdGuid : public ::testing::TestWithParam<GuidCase> {};

TEST_P(AdGuid, StoredBytesBothWays) {
  const GuidCase& c = GetParam();
  const QUuid guid(QString::fromLatin1(c.text));
  const QByteArray stored = QByteArray::fromHex(c.stored);
  ASSERT_EQ(stored.size(), 16);
  EXPECT_EQ(vx::adGuidBytes(guid).toHex(), stored.toHex());
  EXPECT_EQ(vx::adGuidOf(stored), guid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdGuid,
    ::testing::Values(
        // The right to change a password, as the ACEs of a user name it.
        GuidCase{"ChangePasswordRight", "{AB721A53-1E2F-11D0-9819-00AA0040529B}",
                 "531a72ab2f1ed011981900aa0040529b"},
        GuidCase{"EveryByteApart", "{01234567-89ab-cdef-0123-456789abcdef}",
                 "67452301ab89efcd0123456789abcdef"},
        GuidCase{"Null", "{00000000-0000-0000-0000-000000000000}",
                 "00000000000000000000000000000000"}),
    [](const ::testing::TestParamInfo<GuidCase>& info) { return std::string(info.param.name); });

TEST(AdGuidBytes, OnlySixteenBytesHoldAGuid) {
  EXPECT_TRUE(vx::adGuidOf(QByteArray()).isNull());
  EXPECT_TRUE(vx::adGuidOf(QByteArray(15, '\x01')).isNull());
  EXPECT_TRUE(vx::adGuidOf(QByteArray(17, '\x01')).isNull());
}

}  // namespace
