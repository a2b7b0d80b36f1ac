#include <gtest/gtest.h>

#include "directory/ObjectKinds.h"

namespace {

// The pairs of kinds that share an icon or an editor are what the menus and
// tree icons rely on; a shifted table shows up here.
TEST(ObjectKinds, SharedIconsAndActions) {
  EXPECT_EQ(ObjectImageTable[okUnclassified], 2);
  EXPECT_EQ(ObjectActionTable[okUnclassified], -1);

  struct Pair {
    int a, b, icon;
  };
  const Pair sharedIcons[] = {{okSambaAccount, okAdUser, 5},
                              {okSambaGroupMapping, okAdGroup, 39},
                              {okSambaComputer, okAdComputer, 7}};
  for (const auto& p : sharedIcons) {
    EXPECT_EQ(ObjectImageTable[p.a], p.icon) << p.a;
    EXPECT_EQ(ObjectImageTable[p.b], p.icon) << p.b;
  }
  EXPECT_EQ(ObjectActionTable[okPosixAccount], aidUser);
  EXPECT_EQ(ObjectActionTable[okSambaAccount], aidUser);
  EXPECT_EQ(ObjectActionTable[okPosixGroup], aidGroup);
  EXPECT_EQ(ObjectActionTable[okSambaGroupMapping], aidGroup);
  EXPECT_EQ(ObjectActionTable[okAdComputer], aidAdComputer);
  EXPECT_EQ(ObjectActionTable[okAdGroup], aidAdGroup);
}

// A kind's default action, where it has one, shows the kind's own icon, except
// the Samba group mapping, whose group editor keeps the POSIX group icon.
TEST(ObjectKinds, ActionIconsAgreeWithKindIcons) {
  for (int kind = 0; kind < ObjectKindCount; ++kind) {
    const int action = ObjectActionTable[kind];
    ASSERT_GE(action, -1);
    ASSERT_LT(action, ActionIdCount);
    if (action < 0 || kind == okSambaGroupMapping || kind == okPosixAccount) continue;
    EXPECT_EQ(ActionImageTable[action], ObjectImageTable[kind]) << "kind " << kind;
  }
  EXPECT_EQ(ActionImageTable[aidNone], -1);
  EXPECT_EQ(ActionImageTable[aidTemplate], -1);
  EXPECT_EQ(ActionImageTable[aidEntry], 2);
  EXPECT_EQ(ActionImageTable[aidAdContainer], 43);
}

}  // namespace
