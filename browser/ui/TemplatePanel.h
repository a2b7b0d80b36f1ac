#pragma once

// The template panel: one template shown for one directory entry. It builds
// the template's controls, binds them to the entry's attributes, adds the
// template's object classes to the entry, lays the controls out, wires the
// computed defaults to the attributes they name through an event handler that
// several panels may share, and runs the template's script with "form",
// "session" and "entry". The template box stacks panels, each under a header
// that rolls it up.
//
// A build either stands whole or leaves nothing behind: when it fails (a
// template fault, a binding the directory refuses, a script error), the
// entry gets back what it held before (the object classes and default values
// the build added go) and the panel is empty and registered nowhere.

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "browser/TemplateControl.h"
#include "browser/Templates.h"

class TCustomScript;
class TLdapAttribute;
class TLdapEntry;
class TTemplateCtrlPanel;
class QVBoxLayout;

// Dispatches attribute changes to the controls whose defaults name the
// attribute. Names are compared ignoring case.
class TEventHandler {
 public:
  TEventHandler();
  virtual ~TEventHandler();
  TEventHandler(const TEventHandler&) = delete;
  TEventHandler& operator=(const TEventHandler&) = delete;

  // Appends the control to the list of each name of its Params. Throws
  // "Invalid (Unclosed) parameter!".
  void SetEvents(TTemplateControl* AControl);
  // Takes the control off every list (once per name of its Params); a list
  // that becomes empty goes.
  void RemoveEvents(TTemplateControl* AControl);
  // EventProc of each control registered under the attribute's name, in
  // registration order. A control is not entered again while its own
  // EventProc runs, so defaults that name each other compute once per
  // change; controls removed meanwhile are not called, none is skipped; a
  // control's failure is shown and the others follow.
  void HandleEvent(TLdapAttribute* Attribute, TEventType Event);

  // The controls registered under a name, in registration order.
  [[nodiscard]] std::vector<TTemplateControl*> Controls(const QString& Name) const;
  [[nodiscard]] int NameCount() const { return int(fEvents.size()); }

 private:
  QHash<QString, std::vector<TTemplateControl*>> fEvents;  // lower-case names
  QSet<TTemplateControl*> fRunning;
};

// One template for one entry, in a scroll box.
class TTemplatePanel : public QScrollArea {
  Q_OBJECT
 public:
  explicit TTemplatePanel(QWidget* AOwner = nullptr);
  ~TTemplatePanel() override;

  // Setting a new entry or template rebuilds (BuildPanel); the same one does
  // nothing. False when the template's script failed: its error was shown and
  // the build undone (a silent abort of the caller's operation). A fault of
  // the template or of the binding throws, with the build undone; a fault of
  // the template file has the template's name and ": " in front.
  TLdapEntry* LdapEntry() const { return fEntry; }
  bool SetLdapEntry(TLdapEntry* Value);
  TTemplate* Template() const { return fTemplate; }
  bool SetTemplate(TTemplate* Value);
  // Setting another handler moves the controls from the old one to it.
  TEventHandler* EventHandler() const { return fEventHandler; }
  void SetEventHandler(TEventHandler* Value);

  const TTemplateAttributeList& Attributes() const { return fAttributes; }
  // Every control of the build, in build order.
  const TTemplateControlList& Controls() const { return fControls; }
  const TTemplateScriptEventList& Events() const { return fEvents; }
  // The root panel control: its widget is the script's "form".
  TTemplateCtrlPanel* RootControl() const { return fPanel.get(); }
  // The script of the current build; nullptr for none.
  TCustomScript* Script() const { return fScript.get(); }
  bool HandlerInstalled() const { return fHandlerInstalled; }
  // The user chose to abort the script of the last build.
  bool BreakRequested() const { return fBreakRequested; }

  int LeftBorder() const { return fLeftBorder; }
  void SetLeftBorder(int Value) { fLeftBorder = Value; }
  int RightBorder() const { return fRightBorder; }
  void SetRightBorder(int Value) { fRightBorder = Value; }

  // Builds the panel anew; see SetTemplate for the result.
  virtual bool BuildPanel();
  // The panel's height fits the root panel and a gap below it.
  void AdjustHeight();
  // With the template's automatic sizing, the root panel takes the width of
  // the view and stretches its controls.
  void AdjustControlSizes();
  // Every control shows the entry's current values.
  void RefreshData();
  // Every control binds the entry's attribute of its name again, for when
  // the entry's attributes or values were replaced (read again, written).
  void BindAgain();
  // After this panel's script read or wrote the entry: the panel has bound
  // again; other views of the entry are to do the same.
  std::function<void(TTemplatePanel* Sender)> OnEntryReplaced;

 protected:
  bool viewportEvent(QEvent* Event) override;

 private:
  void clearBuild();
  void collect(TTemplateControl* Parent, bool Matched);
  void collectControl(TTemplateControl* Control, bool Matched);
  void installHandler();
  void uninstallHandler();
  [[nodiscard]] bool runScript();
  void controlEvent(TTemplateControl* Sender, TEventType Event);
  QWidget* messageOwner();

  std::unique_ptr<TTemplateCtrlPanel> fPanel;
  TTemplateControlList fControls{false};
  TTemplateAttributeList fAttributes{false};
  TTemplateScriptEventList fEvents{false};
  TLdapEntry* fEntry = nullptr;
  TTemplate* fTemplate = nullptr;
  std::shared_ptr<TTemplate> fTemplateRef;  // keeps a loaded template across reloads
  std::unique_ptr<TCustomScript> fScript;
  TEventHandler* fEventHandler = nullptr;
  bool fHandlerInstalled = false;
  int fLeftBorder = 8;
  int fRightBorder = 8;
  int fSpacing = 8;  // below the root panel
  bool fBreakRequested = false;
  // The script of the current build replaced the entry's attributes: what
  // the build saved of the entry points at freed ones.
  bool fEntryReplaced = false;
};

// The title bar of a template panel in a template box, with the button that
// rolls the panel up under it. A double click anywhere on it rolls too.
class THeaderPanel : public QWidget {
  Q_OBJECT
 public:
  explicit THeaderPanel(QWidget* AOwner = nullptr);

  int CaptionHeight() const { return FCaptionHeight; }
  void SetCaptionHeight(int Value);
  // Rolled, only the title bar shows (CaptionHeight + 2 high).
  bool Rolled() const { return FRolled; }
  void SetRolled(bool Value);
  // The panel below the title bar; the header becomes its parent.
  TTemplatePanel* TemplatePanel() const { return fTemplatePanel; }
  void SetTemplatePanel(TTemplatePanel* Value);
  // The title bar and the panel's height.
  void AdjustHeight();
  // The roll button, as last painted.
  QRect ButtonRect() const { return FBtnRect; }

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;

 private:
  void setHeight(int Height);
  void computeButtonRect();
  QFont captionFont() const;

  int FCaptionHeight = 21;
  QRect FBtnRect;
  bool FRolled = false;
  QPointer<TTemplatePanel> fTemplatePanel;
};

// A stack of template panels for one entry, each under its header; the
// panels share the box's event handler.
class TTemplateBox : public QScrollArea {
  Q_OBJECT
 public:
  explicit TTemplateBox(QWidget* AOwner = nullptr);
  ~TTemplateBox() override;

  // A panel of the template for the box's entry under a new header at the end
  // of the list. nullptr when the template's script failed (its error shown;
  // nothing added). Throws as TTemplatePanel::SetTemplate does, adding
  // nothing.
  TTemplatePanel* Add(TTemplate* ATemplate);
  // As Add, the header at position Index of the list.
  TTemplatePanel* Insert(TTemplate* ATemplate, int Index);
  // Moves a header within the list; the headers keep their places on screen.
  void Move(int FromIndex, int ToIndex);
  // Frees header Index with its panel.
  void Delete(int Index);

  // The header shown alone (unrolled); -1 for every header when ShowAll.
  int TemplateIndex() const { return fTemplateIndex; }
  void SetTemplateIndex(int Value);
  bool TemplateHeaders() const { return fTemplateHeaders; }
  void SetTemplateHeaders(bool Value);
  // Panels added later have no border.
  bool FlatPanels() const { return fFlatPanels; }
  void SetFlatPanels(bool Value);
  bool ShowAll() const { return fShowAll; }
  void SetShowAll(bool Value);
  // The entry given to panels added later.
  TLdapEntry* LdapEntry() const { return fEntry; }
  void SetLdapEntry(TLdapEntry* Value) { fEntry = Value; }

  int TemplateCount() const { return int(fTemplateList.size()); }
  TTemplatePanel* Templates(int Index) const;
  THeaderPanel* Headers(int Index) const { return fTemplateList.at(size_t(Index)); }
  TEventHandler* EventHandler() const { return fEventHandler.get(); }

  // Shows the headers that TemplateIndex and ShowAll choose.
  virtual void Display();
  // Every panel shows the entry's current values.
  void RefreshData();
  // After a panel's script read or wrote the entry, once every panel has
  // bound again.
  std::function<void()> OnEntryReplaced;

 private:
  std::unique_ptr<TEventHandler> fEventHandler;
  std::vector<THeaderPanel*> fTemplateList;
  QWidget* fContent;
  QVBoxLayout* fLayout;
  int fTemplateIndex = -1;
  bool fTemplateHeaders = true;
  bool fFlatPanels = false;
  bool fShowAll = true;
  TLdapEntry* fEntry = nullptr;
};
