#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "browser/Script.h"
#include "browser/ScriptObjects.h"

// Widgets as template scripts see them: "form" (the panel with the template's
// controls) and every control reached through it or given event code.
//
// Besides a widget's Q_PROPERTYs (found by name, case ignored), scripts use the
// names of the original controls: Caption, Text, Left, Top, Width, Height,
// Hint, Checked, ItemIndex, Name, Color (an integer, red in the lowest byte),
// ReadOnly, and Items and Lines as string lists.
//
// Events: every widget has the events OnClick, OnDblClick, OnChange,
// OnKeyDown, OnKeyPress, OnKeyUp, OnMouseDown, OnMouseMove, OnMouseUp,
// OnResize, OnEnter and OnExit, fed by its signals (clicked, the signal of a
// change of its text, value, date or choice) and an event filter. Key codes
// are the Windows virtual-key numbers scripts use (letters and digits as
// their upper-case characters, Enter 13, Esc 27, arrows 37-40, F1-F12
// 112-123).

// The events of one widget; made on first use and deleted with the widget.
class TWidgetEvents : public TScriptEventTable {
  Q_OBJECT
 public:
  static TWidgetEvents* Of(QWidget* Widget);
  // The proper name of a widget event ("OnClick"); false for none.
  static bool IsEvent(const QString& Name, QString* EventName);
  QWidget* Widget() const { return fWidget; }

 protected:
  explicit TWidgetEvents(QWidget* Widget);
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void HandlerChanged(const QString& EventName) override;

 private slots:
  void Clicked();
  void Changed();

 private:
  void Watch(QObject* Object);

  QPointer<QWidget> fWidget;
  bool fHasClicked = false;
  bool fPressed = false;
};

// The Windows virtual-key number of a Qt key; 0 for keys without one.
int VirtualKeyOf(int QtKey);
// The shift state of modifiers and mouse buttons (ssShift, ssAlt, ssCtrl,
// ssLeft, ssRight, ssMiddle).
int ShiftStateOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons);

// A component: its children by name (direct ones), then its published
// properties and events.
class TComponentScriptlet : public TObjectScriptlet {
 public:
  TComponentScriptlet(TCustomScript* AScript, QObject* AComponent);
  TScriptEventSource* EventSource() const override;
  bool IsPublished(const QString& UpperName) const override;

  // The child of that name (upper-case comparison); nullptr for none.
  virtual QObject* FindChild(const QString& Name) const;

 protected:
  bool FindEvent(const QString& UpperName, QString* EventName = nullptr) const override;
  bool IsPropertyName(const QString& UpperName) override;
  void GetPropertyValue(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
  TScriptValue ReadPublished(const QString& UpperName) override;
  void WritePublished(const QString& UpperName, const TScriptValue& Value) override;
  // Wraps a child found by name.
  virtual TScriptletRef WrapChild(QObject* Child);
};

// A widget: insertControl(class name, optional name), setFocus; every widget
// inside it, at any depth, by name.
class TWinControlScriptlet : public TComponentScriptlet {
 public:
  TWinControlScriptlet(TCustomScript* AScript, QWidget* AControl);
  QWidget* Control() const;
  QObject* FindChild(const QString& Name) const override;

 protected:
  void DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) override;
  TScriptletRef WrapChild(QObject* Child) override;
};

// Named with Name, or with the object's own name when Name is empty.
std::shared_ptr<TObjectScriptlet> CreateComponentScriptlet(TCustomScript* AScript,
                                                           QObject* AComponent,
                                                           const QString& Name);
std::shared_ptr<TObjectScriptlet> CreateWinControlScriptlet(TCustomScript* AScript,
                                                            QWidget* AControl, const QString& Name);

// Shows a script error in the parse-error box: a user break as information
// ("User break!"), any other as an error with both messages.
void ShowScriptError(const EScriptException& Error, QWidget* Owner, const QString& SourceName);
