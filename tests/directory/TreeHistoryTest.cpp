/*
 * Plays short scripts of selections and steps back and forward on a TTreeHistoryT and checks the
 * current node, both lists and their flags after the last step. Each row of the table is one test,
 * and each character of its script is one call.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "directory/TreeHistory.h"

// Back and forward through the selected nodes of a tree.
namespace {

struct Node {
  char name;
};

struct HistoryCase {
  const char* name;
  // Letters select that node, '<' goes back, '>' forward, '0' clears.
  const char* steps;
  char current;  // '-' for none
  const char* undo;  // most recent first
  // Nearest step first: after "abc<<" it is "bc", as the next Redo selects b.
  const char* redo;
};

void PrintTo(const HistoryCase& c, std::ostream* os) {
  *os << c.name;
}

QString names(const QList<Node*>& nodes) {
  QString out;
  for (const Node* n : nodes) out += QLatin1Char(n->name);
  return out;
}

class TreeHistory : public ::testing::TestWithParam<HistoryCase> {
 protected:
  // The history holds pointers to these nodes, and a letter is turned into an index by subtracting
  // 'a', so scripts may use only a to d.
  Node nodes_[4] = {{'a'}, {'b'}, {'c'}, {'d'}};
};

TEST_P(TreeHistory, AfterSteps) {
  const HistoryCase& c = GetParam();
  TTreeHistoryT<Node> h;
  for (const char* s = c.steps; *s; ++s) {
    switch (*s) {
      case '<': h.Undo(); break;
      case '>': h.Redo(); break;
      case '0': h.Clear(); break;
      default: h.SetCurrent(&nodes_[*s - 'a']); break;
    }
  }
  EXPECT_EQ(h.Current() ? h.Current()->name : '-', c.current);
  EXPECT_EQ(names(h.UndoList()), QString::fromLatin1(c.undo));
  EXPECT_EQ(names(h.RedoList()), QString::fromLatin1(c.redo));
  EXPECT_EQ(h.IsUndo(), *c.undo != 0);
  EXPECT_EQ(h.IsRedo(), *c.redo != 0);
}

// Selecting another node after going back drops the forward list: "ab<d" loses b. Selecting the
// current node again is no new step, so "ab<a" keeps b.
const HistoryCase kCases[] = {
    {"Nothing", "", '-', "", ""},
    {"SelectionsGoBack", "abc", 'c', "ba", ""},
    {"UndoTwice", "abc<<", 'a', "", "bc"},
    {"UndoTwiceThenRedo", "abc<<>", 'b', "a", "c"},
    {"NewSelectionDropsForwardHistory", "ab<d", 'd', "a", ""},
    {"SameNodeAgainChangesNothing", "ab<a", 'a', "", "b"},
    {"EmptyListsDoNothing", "<>", '-', "", ""},
    {"FirstNodeHasNothingBehind", "a<>", 'a', "", ""},
    {"ClearForgetsEverything", "ab<0", '-', "", ""},
    {"FirstNodeAfterClear", "ab<0c", 'c', "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, TreeHistory, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
