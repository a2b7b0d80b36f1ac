/*
 * Builds a template's controls for a directory entry, binds them to its attributes and stacks such
 * panels under roll-up headers. A new entry or template leads to BuildPanel, which clears the old
 * build, parses, saves the entry's state, binds and lays out the controls, and runs the script
 * last. Edits go from a control through controlEvent to the event handler, which calls the
 * controls registered for that attribute, in other panels too. The control, attribute and event
 * lists point into the tree under fPanel, so teardown unregisters first and frees afterwards.
 */
#include "browser/ui/TemplatePanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "browser/Script.h"
#include "browser/ScriptObjects.h"
#include "browser/ui/TemplateKinds.h"
#include "browser/ui/WidgetScriptlets.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/Misc.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

// Drawing suspended while a widget is rebuilt; a lock already held by an
// outer operation is left to it.
class TDrawingSuspended {
 public:
  // fLocked records whether this object took the lock. With nested guards on one widget the inner
  // one finds updates already disabled and leaves the unlocking to the outer one.
  explicit TDrawingSuspended(QWidget* Widget)
      : fWidget(Widget), fLocked(Widget && Widget->updatesEnabled()) {
    if (fLocked) LockControl(Widget, true);
  }
  ~TDrawingSuspended() {
    if (fLocked && fWidget) LockControl(fWidget, false);
  }
  TDrawingSuspended(const TDrawingSuspended&) = delete;
  TDrawingSuspended& operator=(const TDrawingSuspended&) = delete;

 private:
  // A QPointer turns null when the widget is deleted while the guard lives, so the destructor then
  // skips the unlock.
  QPointer<QWidget> fWidget;
  bool fLocked;
};

// Registration and lookup both go through this key, so a default naming "CN" is found for an
// attribute called "cn".
QString eventKey(const QString& Name) {
  return Name.toLower();
}

}  // namespace

// ---------------------------------------------------------------------------
// Event handler

TEventHandler::TEventHandler() = default;

TEventHandler::~TEventHandler() = default;

// A control without Params registers nowhere and is not called for attribute changes.
void TEventHandler::SetEvents(TTemplateControl* AControl) {
  const QStringList* params = AControl->Params();
  if (!params) return;
  for (const QString& name : *params) fEvents[eventKey(name)].push_back(AControl);
}

void TEventHandler::RemoveEvents(TTemplateControl* AControl) {
  // Every list, without asking the control for its names again: they may no
  // longer be computable, and a control going away must not stay behind.
  for (auto it = fEvents.begin(); it != fEvents.end();) {
    std::vector<TTemplateControl*>& list = it.value();
    // std::remove drops repeated entries of the control as well, for a control whose Params hold a
    // name twice.
    list.erase(std::remove(list.begin(), list.end(), AControl), list.end());
    it = list.empty() ? fEvents.erase(it) : std::next(it);
  }
}

void TEventHandler::HandleEvent(TLdapAttribute* Attribute, TEventType Event) {
  if (!Attribute) return;
  const QString key = eventKey(Attribute->Name());
  const auto found = fEvents.constFind(key);
  if (found == fEvents.cend()) return;
  // A copy: the controls called may register and remove controls.
  const std::vector<TTemplateControl*> controls = found.value();
  for (TTemplateControl* c : controls) {
    // Breaks cycles: if A computes from B and B from A, a change of B runs A, whose new value runs
    // B, and A is skipped there because its EventProc is still on the stack.
    if (fRunning.contains(c)) continue;
    // Looked up afresh on every pass, since a control called earlier may have changed the hash and
    // left the first iterator stale. A control that is off the list by now may already be freed,
    // so its pointer is compared but not used.
    const auto now = fEvents.constFind(key);
    if (now == fEvents.cend() || std::find(now->begin(), now->end(), c) == now->end()) continue;
    fRunning.insert(c);
    try {
      c->EventProc(Attribute, Event);
    } catch (const std::exception& e) {
      vx::showError(e);
    }
    fRunning.remove(c);
  }
}

// Returns a copy, empty for an unknown name, which stays valid when controls register or leave
// later.
std::vector<TTemplateControl*> TEventHandler::Controls(const QString& Name) const {
  return fEvents.value(eventKey(Name));
}

// ---------------------------------------------------------------------------
// Template panel

TTemplatePanel::TTemplatePanel(QWidget* AOwner)
    : QScrollArea(AOwner), fPanel(std::make_unique<TTemplateCtrlPanel>(nullptr)) {
  fPanel->SetBevel(QStringLiteral("none"));
  QWidget* root = fPanel->Control();
  root->resize(root->width(), 0);
  setWidgetResizable(false);
  setWidget(root);  // the root control still owns it
  root->show();
}

TTemplatePanel::~TTemplatePanel() {
  // Needs the controls alive, as it walks fControls. The handler may be shared and outlive this
  // panel, and would otherwise keep pointers to freed controls.
  uninstallHandler();
  // The script's bindings go back while the controls they are bound to live.
  fScript.reset();
  fPanel.reset();
}

bool TTemplatePanel::SetLdapEntry(TLdapEntry* Value) {
  if (Value == fEntry) return true;
  TDrawingSuspended lock(this);
  fEntry = Value;
  return BuildPanel();
}

bool TTemplatePanel::SetTemplate(TTemplate* Value) {
  if (Value == fTemplate) return true;
  TDrawingSuspended lock(this);
  fTemplate = Value;
  // The lock gives null for a template that no shared_ptr owns. Then only the raw pointer is held,
  // and the caller must keep the template alive while the panel uses it.
  fTemplateRef = Value ? Value->weak_from_this().lock() : nullptr;
  return BuildPanel();
}

void TTemplatePanel::SetEventHandler(TEventHandler* Value) {
  if (Value == fEventHandler) return;
  // Must run before fEventHandler changes, because the controls are taken off the handler that the
  // field names at that moment.
  uninstallHandler();
  fEventHandler = Value;
  installHandler();
}

// The order matters: unregistering walks fControls, the script lets go of its bindings while the
// controls exist, and the lists are emptied before the elements they point to. fEntryReplaced is
// left alone, since BuildPanel still reads it after clearing a failed build.
void TTemplatePanel::clearBuild() {
  uninstallHandler();
  fScript.reset();
  fEvents.Clear();
  fControls.Clear();
  fAttributes.Clear();
  fPanel->Elements().Clear();
  QWidget* root = fPanel->Control();
  // Takes the widgets still under the root once the elements are cleared. Direct children are
  // enough, as deleting a widget deletes its own children with it.
  const QList<QWidget*> children = root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (auto it = children.rbegin(); it != children.rend(); ++it) delete *it;
  // The next build's arrangement gives the height.
  root->resize(root->width(), 0);
}

bool TTemplatePanel::BuildPanel() {
  clearBuild();
  fBreakRequested = false;
  fEntryReplaced = false;
  // With the entry or the template still unset, an empty panel counts as success, so the two can
  // be set one after the other and the second call builds.
  if (!fTemplate || !fEntry) return true;
  try {
    // Parsing comes before the entry's state is saved or changed, so a failure here needs no
    // restore. fScript stays null for a template without a script.
    fTemplate->Parse(fPanel.get(), &fScript);
  } catch (const std::exception& e) {
    clearBuild();
    throw Exception(fTemplate->Name() + QStringLiteral(": ") + messageOf(e));
  }
  // What the build adds to the entry goes again when the build fails: a
  // failed template once left its classes and defaults for the next save,
  // and its controls computing into the entry unseen.
  const std::shared_ptr<const TLdapEntry::TSavedState> saved = fEntry->SaveState();
  bool built = false;
  try {
    TLdapAttribute* classes = fEntry->GetNamedAttribute(QStringLiteral("objectclass"));
    // Has to be asked before the loop below adds the missing classes, which would change the
    // answer. An entry that did not match gets default values and computed defaults; one that did
    // keeps its values as they are.
    const bool matched = fTemplate->Matches(classes);
    for (int i = 0; i < fTemplate->ObjectclassCount(); ++i) {
      // A class equal but for case, even one deleted, comes back as it is.
      const QString cls = fTemplate->Objectclasses(i);
      TLdapAttributeData* found = nullptr;
      // Searches from the last value back and stops at the first hit. If the entry holds "Person"
      // and the template wants "person", the value is found and no second one is added.
      for (int k = classes->ValueCount() - 1; k >= 0 && !found; --k) {
        TLdapAttributeData* v = classes->Values(k);
        if (QString::fromUtf8(v->Data()).compare(cls, Qt::CaseInsensitive) == 0) found = v;
      }
      if (!found)
        classes->AddValue(cls);
      else if (!found->IsPresent())
        found->SetData(found->Data());
    }
    collect(fPanel.get(), matched);
    // Linked after the whole tree is collected, because a control may name one that comes later in
    // build order.
    for (TTemplateControl* c : fControls) {
      if (c->DataControlName().isEmpty()) continue;
      for (TTemplateControl* d : fControls)
        if (d != c && d->Name() == c->DataControlName()) c->SetDataControl(d);
    }
    QWidget* root = fPanel->Control();
    if (fTemplate->AutoArrangeControls()) fPanel->ArrangeControls();
    // Controls placed by the template count too: the root panel holds them.
    const QRect placed = root->childrenRect();
    // QRect::bottom() is the last row inside the rectangle, so adding 9 leaves a gap of 8:
    // controls filling rows 0 to 99 have bottom 99 and give a root height of 108.
    if (root->height() < placed.bottom() + 9) root->resize(root->width(), placed.bottom() + 9);
    // With automatic sizing the width comes from the view in AdjustControlSizes instead, so the
    // root is widened here only without it.
    if (!fTemplate->AutoSizeControls() && root->width() < placed.right() + 9)
      root->resize(placed.right() + 9, root->height());
    AdjustControlSizes();
    // Comes after binding, since installing computes the defaults at once from the attributes'
    // values.
    if (!matched) installHandler();
    built = !fScript || runScript();
  } catch (...) {
    // The controls go and leave the handler before the entry is restored, so none of them can
    // react to the values coming back. After the script replaced the attributes, the saved state
    // must not be used.
    clearBuild();
    if (!fEntryReplaced) fEntry->RestoreState(*saved);
    throw;
  }
  if (!built) {
    clearBuild();
    if (!fEntryReplaced) fEntry->RestoreState(*saved);
  }
  return built;
}

// Walks the element tree, with collectControl calling back for each control's own elements. A
// control is thus listed before the controls nested in it.
void TTemplatePanel::collect(TTemplateControl* Parent, bool Matched) {
  for (TTemplateElement* e : Parent->Elements()) {
    if (auto* a = dynamic_cast<TTemplateAttribute*>(e)) {
      fAttributes.Add(a);
      TLdapAttribute* attribute = fEntry->GetNamedAttribute(a->Name());
      for (TTemplateControl* c : a->Controls()) {
        // Set before the attribute, so that the control already knows whether defaults apply when
        // it is bound.
        c->SetUseDefaults(!Matched);
        c->SetLdapAttribute(attribute);
      }
      for (TTemplateControl* c : a->Controls()) collectControl(c, Matched);
    } else if (auto* c = dynamic_cast<TTemplateControl*>(e)) {
      collectControl(c, Matched);
    } else if (auto* event = dynamic_cast<TTemplateScriptEvent*>(e)) {
      fEvents.Add(event);
    }
  }
}

void TTemplatePanel::collectControl(TTemplateControl* Control, bool Matched) {
  Control->SetLdapSession(fEntry->Session());
  fControls.Add(Control);
  collect(Control, Matched);
}

void TTemplatePanel::installHandler() {
  // Does nothing until both a handler and a template are set, so SetEventHandler may come before
  // SetTemplate; BuildPanel then installs when the build needs it.
  if (fHandlerInstalled || !fEventHandler || !fTemplate) return;
  // Recorded first, so that a control refusing to register is removed again.
  fHandlerInstalled = true;
  for (TTemplateControl* c : fControls) {
    fEventHandler->SetEvents(c);
    c->SetOnChange([this](TTemplateControl* Sender) { controlEvent(Sender, etChange); });
    c->SetOnExit([this](TTemplateControl* Sender) { controlEvent(Sender, etUpdate); });
  }
  if (!fEntry) return;
  // Every computed default whose attributes are set is computed once now.
  TLdapAttributeList* list = fEntry->Attributes();
  // Count is read on every pass, so attributes appended by the events are reached too. The two
  // events are those that a user's edit and then leaving the control produce.
  for (int i = 0; i < list->Count(); ++i) {
    TLdapAttribute* a = list->Items(i);
    fEventHandler->HandleEvent(a, etChange);
    fEventHandler->HandleEvent(a, etUpdate);
  }
}

void TTemplatePanel::uninstallHandler() {
  if (!fHandlerInstalled) return;
  if (fEventHandler)
    for (TTemplateControl* c : fControls) fEventHandler->RemoveEvents(c);
  fHandlerInstalled = false;
}

// The attribute is looked up by name at every event, because a script may have replaced the
// entry's attribute objects. Controls outside a template attribute are ignored.
void TTemplatePanel::controlEvent(TTemplateControl* Sender, TEventType Event) {
  if (!fEntry || !fEventHandler || !Sender->TemplateAttribute()) return;
  fEventHandler->HandleEvent(fEntry->GetNamedAttribute(Sender->TemplateAttribute()->Name()), Event);
}

// A panel still being built without a parent is its own hidden window; the message then gets no
// owner.
QWidget* TTemplatePanel::messageOwner() {
  QWidget* w = window();
  return w && w->isVisible() ? w : nullptr;
}

bool TTemplatePanel::runScript() {
  TCustomScript* script = fScript.get();
  // The callbacks are in place before Execute, since the script may ask to continue or replace the
  // entry while it runs. A refusal is kept in fBreakRequested, which outlasts the script.
  script->OnQueryContinue = [this](TCustomScript* Sender, bool& Allow) {
    AskContinueScript(Sender, Allow);
    if (!Allow) fBreakRequested = true;
  };
  // entry.read() and entry.write() free what the controls are bound to; typed
  // text went into freed values.
  script->OnEntryReplaced = [this](TLdapEntry* Entry) {
    // A script may work on other entries too; those do not concern this panel's bindings. The flag
    // is set before binding again, so it holds even if a binding throws.
    if (Entry != fEntry) return;
    fEntryReplaced = true;
    BindAgain();
    if (OnEntryReplaced) OnEntryReplaced(this);
  };
  try {
    script->AddScriptlet(CreateWinControlScriptlet(script, fPanel->Control(), QStringLiteral("form")));
    // An entry of no directory has no session for the script to use.
    if (TLDAPSession* session = fEntry->Session())
      script->AddScriptlet(CreateObjectScriptlet(script, session, QStringLiteral("session")));
    script->AddScriptlet(CreateObjectScriptlet(script, fEntry, QStringLiteral("entry")));
    script->Execute();
    for (TTemplateScriptEvent* event : fEvents) {
      QWidget* widget = WidgetOf(event->Control());
      if (!widget) continue;
      // A fault in one event's code is shown and the next event follows, so the build still
      // succeeds. An EScriptException from outside this inner try makes the build fail.
      try {
        script->AddEventHandlerCode(CreateComponentScriptlet(script, widget, QString()),
                                    event->Name(), event->Code());
      } catch (const EScriptException& e) {
        ShowScriptError(e, messageOwner(), event->Name());
      }
    }
    if (fEntry->OnRead) fEntry->OnRead(fEntry);
  } catch (const EScriptException& e) {
    // Returning false lets BuildPanel undo the build without throwing, as the user has seen the
    // error. Exceptions of other types pass through to BuildPanel, which undoes the build and
    // throws them on.
    ShowScriptError(e, messageOwner(), fTemplate->Name());
    return false;
  }
  return true;
}

void TTemplatePanel::AdjustHeight() {
  QWidget* root = fPanel->Control();
  // For a root at 0 that is 108 high, a spacing of 8 and a frame 1 wide, this gives 108 + 8 + 2 =
  // 118. A root wider than the view adds room for the horizontal scroll bar, which would otherwise
  // cover the lowest rows.
  int h = root->y() + root->height() + fSpacing + 2 * frameWidth();
  if (root->width() > viewport()->width()) h += horizontalScrollBar()->sizeHint().height();
  resize(width(), h);
}

void TTemplatePanel::AdjustControlSizes() {
  if (!fTemplate || !fTemplate->AutoSizeControls()) return;
  QWidget* root = fPanel->Control();
  const int w = viewport()->width();
  if (root->width() != w) root->resize(w, root->height());
  fPanel->AdjustSizes();
}

// Reads through the existing bindings. After the entry's attributes were replaced, BindAgain has
// to come first.
void TTemplatePanel::RefreshData() {
  if (!fTemplate) return;
  for (TTemplateControl* c : fControls) c->Read();
}

void TTemplatePanel::BindAgain() {
  if (!fTemplate || !fEntry) return;
  for (TTemplateAttribute* a : fAttributes) {
    TLdapAttribute* attribute = fEntry->GetNamedAttribute(a->Name());
    for (TTemplateControl* c : a->Controls()) c->SetLdapAttribute(attribute);
  }
}

bool TTemplatePanel::viewportEvent(QEvent* Event) {
  const bool result = QScrollArea::viewportEvent(Event);
  // The viewport also changes size when a scroll bar appears or goes, so the controls follow the
  // visible width and not just the panel's own.
  if (Event->type() == QEvent::Resize) AdjustControlSizes();
  return result;
}

// ---------------------------------------------------------------------------
// Header

THeaderPanel::THeaderPanel(QWidget* AOwner) : QWidget(AOwner) {
  setHeight(41);
}

QFont THeaderPanel::captionFont() const {
  // Only the title is drawn so: the panel below keeps the window's font, in
  // which its captions were measured.
  QFont f = font();
  f.setBold(true);
  f.setPointSize(9);
  return f;
}

void THeaderPanel::setHeight(int Height) {
  setFixedHeight(Height);
}

void THeaderPanel::SetCaptionHeight(int Value) {
  FCaptionHeight = Value;
  computeButtonRect();
  update();
}

void THeaderPanel::SetRolled(bool Value) {
  FRolled = Value;
  // Rolled up, the panel's controls are out of reach of the keyboard too.
  if (fTemplatePanel) fTemplatePanel->setVisible(!Value);
  if (Value)
    setHeight(FCaptionHeight + 2);
  else
    AdjustHeight();
  update();
}

void THeaderPanel::SetTemplatePanel(TTemplatePanel* Value) {
  fTemplatePanel = Value;
  if (!Value) return;
  Value->setParent(this);
  // The width is set before AdjustHeight, which compares the view's width with the root's.
  // Visibility comes after setParent, because Qt hides a widget when its parent changes.
  Value->resize(width(), Value->height());
  Value->setVisible(!FRolled);
  AdjustHeight();
}

void THeaderPanel::AdjustHeight() {
  if (!fTemplatePanel) return;
  fTemplatePanel->move(0, FCaptionHeight);
  fTemplatePanel->AdjustHeight();
  setHeight(FCaptionHeight + fTemplatePanel->height());
}

void THeaderPanel::computeButtonRect() {
  // A square at the right end of the title bar.
  const int right = width() - 3;
  int top = 1 + 3;
  const int bottom = FCaptionHeight - 3;
  // Keeps the side even, so that the sign, two lines thick, sits in the exact middle. Caption
  // height 21 gives top 4, bottom 18 and size 14; height 22 gives bottom 19, an odd 15, so top
  // moves to 3 and the size is 16.
  if ((bottom - top) % 2 != 0) --top;
  const int size = bottom - top;
  FBtnRect = QRect(right - size, top, size, size);
}

void THeaderPanel::paintEvent(QPaintEvent*) {
  computeButtonRect();
  QPainter p(this);
  const int w = width(), c = FCaptionHeight;
  const int l = FBtnRect.left(), t = FBtnRect.top();
  // r and b lie one past the button's last column and row, unlike QRect::right() and bottom(),
  // hence the -1 in the lines drawn below.
  const int r = l + FBtnRect.width(), b = t + FBtnRect.height();
  p.fillRect(QRect(1, 1, w - 1, c - 1), palette().color(QPalette::Dark));
  p.setPen(Qt::white);
  p.setFont(captionFont());
  // Starts at 2 and ends 4 short of the button: with the button at 183 the width is 177 and the
  // text stops at 179. A header too narrow for that gets width 0, not a negative one.
  const QRect text(2, 1, std::max(0, l - 4 - 2), c - 1);
  const QString name =
      fTemplatePanel && fTemplatePanel->Template() ? fTemplatePanel->Template()->Name() : QString();
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             p.fontMetrics().elidedText(name, Qt::ElideRight, text.width()));
  // The outline, its corners left open.
  p.drawLine(l + 1, t, r - 2, t);
  p.drawLine(r - 1, t + 1, r - 1, b - 2);
  p.drawLine(l + 1, b - 1, r - 2, b - 1);
  p.drawLine(l, t + 1, l, b - 2);
  // A minus, two lines thick; rolled, a plus.
  const int mid = t + (b - t) / 2;
  p.drawLine(l + 3, mid, r - 4, mid);
  p.drawLine(l + 3, mid - 1, r - 4, mid - 1);
  if (FRolled) {
    const int x = l + (r - l) / 2;
    p.drawLine(x, t + 3, x, b - 4);
    p.drawLine(x - 1, t + 3, x - 1, b - 4);
  }
}

void THeaderPanel::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  computeButtonRect();
  // Passes on the width alone. The header's height is derived from the panel's, so sending it back
  // would feed the result into its own source.
  if (fTemplatePanel) fTemplatePanel->resize(width(), fTemplatePanel->height());
}

void THeaderPanel::mousePressEvent(QMouseEvent* Event) {
  QWidget::mousePressEvent(Event);
  if (Event->button() == Qt::LeftButton && FBtnRect.contains(Event->position().toPoint()))
    SetRolled(!FRolled);
}

void THeaderPanel::mouseDoubleClickEvent(QMouseEvent* Event) {
  // QWidget's default hands the event to mousePressEvent. On the button a double click therefore
  // toggles three times, once for the first press and twice here, which leaves one change, the
  // same as on the rest of the title bar.
  QWidget::mouseDoubleClickEvent(Event);
  if (Event->button() == Qt::LeftButton) SetRolled(!FRolled);
}

// ---------------------------------------------------------------------------
// Template box

TTemplateBox::TTemplateBox(QWidget* AOwner)
    : QScrollArea(AOwner),
      fEventHandler(std::make_unique<TEventHandler>()),
      fContent(new QWidget),
      fLayout(new QVBoxLayout(fContent)) {
  fLayout->setContentsMargins(0, 0, 0, 0);
  fLayout->setSpacing(0);
  // The stretch stays the last item and takes the spare height, so the headers keep to the top.
  // Insert relies on this when it places a header at count() - 1.
  fLayout->addStretch(1);
  setWidgetResizable(true);
  setWidget(fContent);
  Display();
}

// Left to Qt, the headers would be deleted with fContent in the base destructor, after
// fEventHandler is freed, and their panels would then unregister from a dead handler.
TTemplateBox::~TTemplateBox() {
  // The panels leave the box's handler before it goes.
  for (THeaderPanel* h : fTemplateList) delete h;
  fTemplateList.clear();
}

TTemplatePanel* TTemplateBox::Add(TTemplate* ATemplate) {
  return Insert(ATemplate, TemplateCount());
}

TTemplatePanel* TTemplateBox::Insert(TTemplate* ATemplate, int Index) {
  TDrawingSuspended lock(this);
  // The box owns the panel from here; a failed build frees it, unregistered.
  auto panel = std::make_unique<TTemplatePanel>();
  // The panels show one entry: what one's script replaced, all bind again.
  panel->OnEntryReplaced = [this](TTemplatePanel* Sender) {
    for (THeaderPanel* h : fTemplateList)
      if (TTemplatePanel* p = h->TemplatePanel(); p && p != Sender) p->BindAgain();
    if (OnEntryReplaced) OnEntryReplaced();
  };
  (void)panel->SetLdapEntry(fEntry);
  // Entry and handler are set while the panel has no template, so neither builds or registers
  // anything and SetTemplate does the single build. With no entry in the box the panel is added
  // empty.
  panel->SetEventHandler(fEventHandler.get());
  if (!panel->SetTemplate(ATemplate)) return nullptr;
  if (fFlatPanels) {
    panel->setFrameShape(QFrame::NoFrame);
    panel->SetRightBorder(panel->LeftBorder());
  } else {
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    panel->SetRightBorder(8);
  }
  // Headers stack on screen in the order they were made, below the others.
  auto* header = new THeaderPanel(fContent);
  fLayout->insertWidget(fLayout->count() - 1, header);
  // release() hands the panel to the header, which becomes its Qt parent and deletes it with
  // itself.
  header->SetTemplatePanel(panel.release());
  // Index orders the list, not the screen, and is clamped: with two headers, -1 inserts at 0 and 9
  // at the end.
  fTemplateList.insert(fTemplateList.begin() + std::clamp(Index, 0, TemplateCount()), header);
  header->show();
  return header->TemplatePanel();
}

// ToIndex counts in the list after the removal: moving 0 to 2 in A, B, C leaves B, C and inserts
// at the end, giving B, C, A. A FromIndex out of range throws from at() before anything changes.
void TTemplateBox::Move(int FromIndex, int ToIndex) {
  THeaderPanel* h = fTemplateList.at(size_t(FromIndex));
  fTemplateList.erase(fTemplateList.begin() + FromIndex);
  fTemplateList.insert(fTemplateList.begin() + std::clamp(ToIndex, 0, TemplateCount()), h);
}

void TTemplateBox::Delete(int Index) {
  THeaderPanel* h = fTemplateList.at(size_t(Index));
  // Off the list first, so nothing that runs during the deletion can reach the dying header
  // through it.
  fTemplateList.erase(fTemplateList.begin() + Index);
  delete h;
}

TTemplatePanel* TTemplateBox::Templates(int Index) const {
  return fTemplateList.at(size_t(Index))->TemplatePanel();
}

void TTemplateBox::SetTemplateIndex(int Value) {
  fTemplateIndex = Value;
  Display();
}

void TTemplateBox::SetTemplateHeaders(bool Value) {
  fTemplateHeaders = Value;
  Display();
}

void TTemplateBox::SetFlatPanels(bool Value) {
  fFlatPanels = Value;
  Display();
}

void TTemplateBox::SetShowAll(bool Value) {
  fShowAll = Value;
  Display();
}

// With three headers, index 1 shows the second alone, -1 shows all or none depending on fShowAll,
// and an index such as 5 shows none. The chosen header is unrolled, since rolled up it would show
// just its title.
void TTemplateBox::Display() {
  TDrawingSuspended lock(this);
  for (int i = 0; i < TemplateCount(); ++i)
    fTemplateList[size_t(i)]->setVisible(i == fTemplateIndex || (fTemplateIndex == -1 && fShowAll));
  if (fTemplateIndex >= 0 && fTemplateIndex < TemplateCount())
    fTemplateList[size_t(fTemplateIndex)]->SetRolled(false);
}

void TTemplateBox::RefreshData() {
  for (THeaderPanel* h : fTemplateList)
    if (TTemplatePanel* p = h->TemplatePanel()) p->RefreshData();
}
