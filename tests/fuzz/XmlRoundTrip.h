#pragma once

// The invariants of the XML reader on arbitrary input, shared by the fuzz
// target and the regression test that replays the inputs it found: a
// malformed document raises EXmlException only (or the stream's read error
// for a UTF-16 text of odd length), and an accepted document reads back as
// the same tree after writing.
#include <QByteArray>
#include <QString>

#include "directory/Xml.h"

namespace vxfuzz {

inline bool sameXmlTree(const TXmlNode* a, const TXmlNode* b) {
  if (a->Name() != b->Name() || a->Content() != b->Content() ||
      a->Attributes() != b->Attributes() || a->Count() != b->Count())
    return false;
  for (int i = 0; i < a->Count(); ++i)
    if (!sameXmlTree(a->GetNodes(i), b->GetNodes(i))) return false;
  return true;
}

// The first byte picks the mode (bit 0: Markups), the rest is the file.
// Returns an empty string when the invariants hold, else what broke.
inline QString checkXmlInput(const QByteArray& data) {
  if (data.isEmpty()) return {};
  const bool markups = data[0] & 1;
  TTextStream input;
  input.LoadFromBytes(data.mid(1));
  input.ReadHeader();
  TXmlTree tree;
  tree.SetMarkups(markups);
  try {
    tree.LoadFromStream(input);
  } catch (const EXmlException&) {
    return {};
  } catch (const Exception& e) {
    if (input.CharSize() == 2 && (input.Size() % 2) != 0 &&
        e.Message == QLatin1String("Stream read error"))
      return {};
    return QStringLiteral("unexpected exception: ") + e.Message;
  } catch (...) {
    return QStringLiteral("unexpected exception");
  }

  // UTF-16 keeps every string exactly, lone surrogates included.
  TTextStream output;
  output.SetEncoding(feUnicode_LE);
  tree.SaveToStream(output);
  output.SetPosition(0);
  output.ReadHeader();
  TXmlTree again;
  again.SetMarkups(markups);
  try {
    again.LoadFromStream(output);
  } catch (const Exception& e) {
    return QStringLiteral("written document does not read back: ") + e.Message;
  }
  if (!sameXmlTree(tree.Root(), again.Root()))
    return QStringLiteral("written document reads back differently:\n") + output.GetText();
  return {};
}

}  // namespace vxfuzz
