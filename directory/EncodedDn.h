#pragma once

// A DN kept in its escaped form while the operator reads and types it in
// readable form. TEncodedDn is a value held by the window that owns it; bound
// to a text control, the control shows the readable form and every change
// typed there is turned back into the escaped form at once. The window reads
// FEncoded whenever it needs the DN. A text typed with a leading "@" is taken
// verbatim (it is then shown with the "@" again): the way to give escapes or
// a multi-valued RDN yourself.
//
// The binding of Qt widgets is AttachEncodedDn (directory/ui/EncodedDnEdit.h);
// this value sees its control only through TDnTextControl, so it is tested
// without a display.

#include <QString>
#include <functional>

// What the value needs of a bound control.
struct TDnTextControl {
  std::function<QString()> Text;
  // Called only with a text that differs from the control's.
  std::function<void(const QString&)> SetText;
};

// Typed readable text as an escaped DN: segments end at ","; a segment with
// "=" is a name and a value (the first "=" splits it), each escaped by
// EscapeDnString; a segment without "=" continues the previous value, whose
// closing "," is escaped. A text beginning with "@" yields the rest
// unchanged. With the EncodedStrings option on, the text is taken as typed.
[[nodiscard]] QString EncodeDnText(const QString& Text);

struct TEncodedDn {
  QString FEncoded;
  bool FVerbatim = false;
  // A control is bound when its Text is set.
  TDnTextControl FControl;
  // Called after the value followed a change of the control.
  std::function<void()> FOnChange;

  // Binds the control (Text and SetText both set, else nothing is read or
  // written); its text is left as it is until SetEncoded.
  void Attach(TDnTextControl Control);
  [[nodiscard]] bool Bound() const { return FControl.Text && FControl.SetText; }

  // FEncoded := the text; FVerbatim stays. The control shows GetText.
  void SetEncoded(const QString& Encoded);
  // ParseText, then the control shows GetText.
  void SetText(const QString& Text);
  // Empty: FEncoded empty (FVerbatim stays); "@...": verbatim, the rest as
  // typed; anything else: EncodeDnText of it.
  void ParseText(const QString& Text);
  // "@" + FEncoded when verbatim, else FEncoded without its escapes.
  [[nodiscard]] QString GetText() const;
  // The control's text changed.
  void ControlChange();

 private:
  void showText();
  bool FShowing = false;
};
