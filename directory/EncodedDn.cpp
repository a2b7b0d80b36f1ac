/*
 * Turns typed, readable DNs into escaped ones and keeps a bound text control in step with the
 * stored form. Typed text passes from ControlChange through SetText and ParseText to EncodeDnText,
 * and showText then writes the readable form back, with FShowing stopping the echo.
 */
#include "directory/EncodedDn.h"

#include "directory/LDAPClasses.h"

QString EncodeDnText(const QString& Text) {
  if (Text.startsWith(u'@')) return Text.mid(1);
  if (EncodedStrings) return Text;
  QString result;
  const qsizetype n = Text.size();
  qsizetype pos = 0;
  while (pos < n) {
    qsizetype end = Text.indexOf(u',', pos);
    if (end < 0) end = n;
    const QString segment = Text.mid(pos, end - pos);
    const qsizetype eq = segment.indexOf(u'=');
    if (eq >= 0) {
      result += EscapeDnString(segment.left(eq)) + u'=' + EscapeDnString(segment.mid(eq + 1));
    } else {
      // The comma before belongs to the value.
      if (!result.isEmpty()) result.insert(result.size() - 1, u'\\');
      result += EscapeDnString(segment);
    }
    if (end < n) result += u',';
    pos = end + 1;
  }
  return result;
}

void TEncodedDn::Attach(TDnTextControl Control) {
  FControl = std::move(Control);
}

void TEncodedDn::SetEncoded(const QString& Encoded) {
  FEncoded = Encoded;
  showText();
}

void TEncodedDn::SetText(const QString& Text) {
  ParseText(Text);
  showText();
}

void TEncodedDn::ParseText(const QString& Text) {
  if (Text.isEmpty()) {
    FEncoded.clear();
  } else if (Text.startsWith(u'@')) {
    FVerbatim = true;
    FEncoded = Text.mid(1);
  } else {
    FVerbatim = false;
    FEncoded = EncodeDnText(Text);
  }
}

QString TEncodedDn::GetText() const {
  return FVerbatim ? u'@' + FEncoded : UnescapeDnString(FEncoded);
}

void TEncodedDn::ControlChange() {
  // The change showText makes itself is no change of the operator's.
  if (FShowing) return;
  if (Bound()) {
    const QString typed = FControl.Text();
    // Text equal to the shown form is not parsed again, so FEncoded keeps its exact spelling.
    if (typed != GetText()) SetText(typed);
  }
  if (FOnChange) FOnChange();
}

void TEncodedDn::showText() {
  if (!Bound()) return;
  const QString text = GetText();
  if (FControl.Text() == text) return;
  FShowing = true;
  FControl.SetText(text);
  FShowing = false;
}
