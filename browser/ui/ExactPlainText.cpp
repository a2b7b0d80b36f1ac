#include "browser/ui/ExactPlainText.h"

#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextDocument>

namespace {

constexpr QChar kBlockBreak = QChar::ParagraphSeparator;

// The characters a document makes a block break of.
bool breaksBlock(QChar c) {
  return c == u'\n' || c == u'\r' || c == kBlockBreak || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// Where the first Count characters of Shown end in the value they show; -1
// when the two do not go together.
qsizetype valueIndex(const QString& Value, const QString& Shown, qsizetype Count) {
  qsizetype v = 0;
  for (qsizetype i = 0; i < Count; ++i) {
    if (v >= Value.size()) return -1;
    if (Shown[i] == kBlockBreak && breaksBlock(Value[v])) {
      v += Value[v] == u'\r' && v + 1 < Value.size() && Value[v + 1] == u'\n' ? 2 : 1;
    } else if (Shown[i] == Value[v]) {
      ++v;
    } else {
      return -1;
    }
  }
  return v;
}

QString lineEndOf(const QString& Value) {
  return Value.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

// Typed text with its line breaks as the value writes them.
QString withLineEnds(const QString& Typed, const QString& LineEnd) {
  QString out;
  out.reserve(Typed.size());
  for (const QChar c : Typed) {
    if (c == kBlockBreak || c == QChar::LineSeparator)
      out += LineEnd;
    else
      out += c;
  }
  return out;
}

}  // namespace

void TExactPlainText::Show(QPlainTextEdit* Edit, const QString& Text) {
  // The owner's change handler, called from inside, takes Text.
  fText = Text;
  fLineEnd = lineEndOf(Text);
  {
    const QScopedValueRollback<bool> showing(fShowing, true);
    Edit->setPlainText(Text);
  }
  fShown = Edit->document()->toRawText();
}

void TExactPlainText::Changed(const QPlainTextEdit* Edit) {
  if (fShowing) return;
  const QString now = Edit->document()->toRawText();
  if (now == fShown) return;
  // The edit since the last time: what lies between the parts both share.
  const qsizetype most = std::min(fShown.size(), now.size());
  qsizetype head = 0;
  while (head < most && fShown[head] == now[head]) ++head;
  qsizetype tail = 0;
  while (tail < most - head && fShown[fShown.size() - 1 - tail] == now[now.size() - 1 - tail])
    ++tail;
  const qsizetype from = valueIndex(fText, fShown, head);
  const qsizetype to = valueIndex(fText, fShown, fShown.size() - tail);
  if (from < 0 || to < from) {
    // Not what the document makes of a text: take the edit's characters.
    fText = withLineEnds(now, fLineEnd);
  } else {
    fText = fText.left(from) + withLineEnds(now.mid(head, now.size() - head - tail), fLineEnd) +
            fText.mid(to);
  }
  fShown = now;
}
