#pragma once

#include <QList>

// Back-and-forward history of the nodes selected in a tree. It does not own the
// nodes and does not notice their deletion: clear it when the tree is rebuilt.
template <typename Node>
class TTreeHistoryT {
 public:
  Node* Current() const { return FCurrent; }
  bool IsUndo() const { return !FUndo.isEmpty(); }
  bool IsRedo() const { return !FRedo.isEmpty(); }
  const QList<Node*>& UndoList() const { return FUndo; }
  const QList<Node*>& RedoList() const { return FRedo; }

  // A new selection: the old one goes back, the forward history is dropped.
  void SetCurrent(Node* node) {
    if (node == FCurrent) return;
    if (FCurrent) FUndo.prepend(FCurrent);
    FCurrent = node;
    FRedo.clear();
  }

  void Undo() {
    if (FUndo.isEmpty()) return;
    if (FCurrent) FRedo.prepend(FCurrent);
    FCurrent = FUndo.takeFirst();
  }

  void Redo() {
    if (FRedo.isEmpty()) return;
    if (FCurrent) FUndo.prepend(FCurrent);
    FCurrent = FRedo.takeFirst();
  }

  void Clear() {
    FUndo.clear();
    FRedo.clear();
    FCurrent = nullptr;
  }

 private:
  Node* FCurrent = nullptr;
  QList<Node*> FUndo;  // most recent first
  QList<Node*> FRedo;  // most recent first
};
