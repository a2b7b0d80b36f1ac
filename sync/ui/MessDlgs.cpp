/*
 * Builds the program's modal message box by hand, from font metrics, and turns the chosen button
 * into a modal result. ShowMessageBox adds the language from MessageBoxLook and passes through
 * ShowMessageBoxAt, which either has CreateMessageBox build a form and runs it, or, while an
 * unattended log function is set, logs the text and answers at once. Captions, results and control
 * names lie in tables indexed by the enum values, so table order and enum order must stay the
 * same. The look and the log function are function-local statics shared by all boxes and read
 * afresh for each one.
 */
#include "sync/ui/MessDlgs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

// Captions follow TMsgDlgType and button captions follow TMsgDlgBtn. The empty fifth caption
// belongs to mtCustom, for which captionFor uses the application's display name.
const TInternationalRec kLanguages[2] = {
    {"Cancel",
     {"Warning", "Error", "Information", "Confirm", ""},
     {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "No to all", "Yes to all",
      "Help"}},
    {"Отмена",
     {"Предупреждение", "Ошибка", "Информация", "Подтверждение", ""},
     {"Да", "Нет", "OK", "Отмена", "Стоп", "Повтор", "Пропустить", "Все", "Нет для всех",
      "Да для всех", "Справка"}},
};

// Indexed by TMsgDlgBtn, whose order differs from the numeric order of the results: mbYes is 0 but
// gives mrYes, 6. Help has mrNone because it never closes the box.
const int kResults[kMsgDlgBtnCount] = {mrYes,    mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                                       mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone};
const char* const kNames[kMsgDlgBtnCount] = {
    "Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help"};

// Returns a reference so that SetUnattendedMessageBoxes can replace the function in place; it
// starts empty, which means boxes are shown.
std::function<void(const QString&)>& unattendedLog() {
  static std::function<void(const QString&)> log;
  return log;
}

// A custom box gets a null icon, and CreateMessageBox then reserves no room for one.
QIcon iconFor(TMsgDlgType type) {
  QStyle* st = QApplication::style();
  switch (type) {
    case mtWarning:
      return st->standardIcon(QStyle::SP_MessageBoxWarning);
    case mtError:
      return st->standardIcon(QStyle::SP_MessageBoxCritical);
    case mtInformation:
      return st->standardIcon(QStyle::SP_MessageBoxInformation);
    case mtConfirmation:
      return st->standardIcon(QStyle::SP_MessageBoxQuestion);
    case mtCustom:
      break;
  }
  return {};
}

QString captionFor(TMsgDlgType type, const TInternationalRec& lang) {
  if (type == mtCustom || lang.Captions[type].isEmpty())
    return QApplication::applicationDisplayName();
  return lang.Captions[type];
}

// The buttons Enter and Esc stand for, as the set allows.
int defaultButton(TMsgDlgButtons set) {
  // The first match wins and the result is a button index, not a modal result: for Yes and OK
  // together it is mbOK, for Abort alone -1.
  if (set & btnSet(mbOK)) return mbOK;
  if (set & btnSet(mbYes)) return mbYes;
  if (set & btnSet(mbRetry)) return mbRetry;
  return -1;
}
// No counts as the refusal when Cancel is absent, and a box with OK alone can still be left with
// Esc.
int cancelButton(TMsgDlgButtons set) {
  if (set & btnSet(mbCancel)) return mbCancel;
  if (set & btnSet(mbNo)) return mbNo;
  if (set & btnSet(mbOK)) return mbOK;
  return -1;
}

}  // namespace

// Any number other than 1 falls back to English, so the index stays inside the table.
const TInternationalRec& InternationalRec(int language) {
  return kLanguages[language == 1 ? 1 : 0];
}

int ButtonModalResult(TMsgDlgBtn b) {
  return kResults[b];
}
QString ButtonName(TMsgDlgBtn b) {
  return kNames[b];
}

TMessageBoxLook& MessageBoxLook() {
  static TMessageBoxLook look;
  return look;
}

TMessageForm::TMessageForm(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setModal(true);
}

// The base class would finish with 0, which equals mrNone and would tell the caller nothing about
// the answer.
void TMessageForm::reject() {
  // Esc gives the cancel button's result; a box without one ignores it.
  if (fCancelResult != mrNone) done(fCancelResult);
}

TMessageForm* CreateMessageBox(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                               unsigned char language) {
  const TInternationalRec& lang = InternationalRec(language);
  const TMessageBoxLook& look = MessageBoxLook();

  // The active window becomes the parent; with none active the parent is null and the box stands
  // alone.
  auto* form = new TMessageForm(QApplication::activeWindow());
  form->setObjectName("MessageForm");
  QFont font(look.fontFamily, look.fontPointSize);
  font.setBold(look.fontBold);
  form->setFont(font);

  form->fPanel = new QFrame(form);
  form->fPanel->setObjectName("ThePanel");
  form->fPanel->setFrameShape(QFrame::StyledPanel);
  form->fPanel->setAutoFillBackground(true);
  QWidget* parent = form->fPanel;

  const QFontMetrics fm(font);
  const int avgWidth =
      fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
  const int charHeight = fm.height();
  // Sizes are in dialog units, a quarter of the average letter width and an eighth of the letter
  // height. With 8 by 16 pixel letters the margins are 16, the spacings 20, a button 100 by 28 and
  // the gap between buttons 8. Multiplying before dividing keeps the integer rounding small.
  const int horzMargin = 8 * avgWidth / 4;
  const int vertMargin = 8 * charHeight / 8;
  const int horzSpacing = 10 * avgWidth / 4;
  const int vertSpacing = 10 * charHeight / 8;
  const int buttonWidth = 50 * avgWidth / 4;
  const int buttonHeight = 14 * charHeight / 8;
  const int buttonSpacing = 4 * avgWidth / 4;

  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  // Text wraps at half the screen width; the zero height sets no limit, as the call returns the
  // height the wrapped lines need.
  const QRect textRect = fm.boundingRect(QRect(0, 0, screenRect.width() / 2, 0),
                                         Qt::TextWordWrap | Qt::AlignLeft, msg);

  const QIcon icon = iconFor(type);
  const bool hasIcon = !icon.isNull() && type != mtCustom;
  int iconTextWidth = textRect.width();
  int iconTextHeight = textRect.height();
  if (hasIcon) {
    iconTextWidth = horzSpacing + textRect.width() + 32;
    iconTextHeight = std::max(iconTextHeight, 32);
  }

  int count = 0;
  for (int b = 0; b < kMsgDlgBtnCount; ++b)
    if (buttons & btnSet(TMsgDlgBtn(b))) ++count;
  // Two buttons of 100 with a gap of 8 take 208; an empty set takes 0 rather than a negative gap.
  const int rowWidth = count > 0 ? count * buttonWidth + (count - 1) * buttonSpacing : 0;

  const int clientWidth = std::max(iconTextWidth, rowWidth) + 2 * horzMargin;
  const int clientHeight = iconTextHeight + buttonHeight + vertSpacing + 2 * vertMargin;
  form->setFixedSize(clientWidth, clientHeight);
  form->fPanel->setGeometry(0, 0, clientWidth, clientHeight);
  form->move(screenRect.x() + (screenRect.width() - clientWidth) / 2,
             screenRect.y() + (screenRect.height() - clientHeight) / 2);
  form->setWindowTitle(captionFor(type, lang));

  if (hasIcon) {
    auto* image = new QLabel(parent);
    image->setObjectName("Image");
    image->setPixmap(icon.pixmap(32, 32));
    image->setGeometry(horzMargin, vertMargin, 32, 32);
  }

  auto* message = new QLabel(parent);
  message->setObjectName("Message");
  message->setWordWrap(true);
  // Plain text keeps angle brackets in a message, such as a quoted error, from being read as
  // markup.
  message->setTextFormat(Qt::PlainText);
  message->setText(msg);
  message->setFont(font);
  QPalette pal = message->palette();
  pal.setColor(QPalette::WindowText, form->palette().color(QPalette::Dark).darker(250));
  message->setPalette(pal);
  // Subtracting the text width leaves just the icon's share: with the sizes above the text starts
  // at 16 + 20 + 32 = 68, or at 16 without an icon.
  message->setGeometry(std::max(0, horzMargin + iconTextWidth - textRect.width()), vertMargin,
                       textRect.width() + 1, textRect.height());

  const int def = defaultButton(buttons);
  const int cancel = cancelButton(buttons);
  form->fDefaultResult = def >= 0 ? kResults[def] : mrNone;
  form->fCancelResult = cancel >= 0 ? kResults[cancel] : mrNone;

  int x = (clientWidth - rowWidth) / 2;
  const int y = vertMargin + iconTextHeight + vertSpacing;
  // Buttons appear in enum order, whatever order the caller combined them in.
  for (int b = 0; b < kMsgDlgBtnCount; ++b) {
    if (!(buttons & btnSet(TMsgDlgBtn(b)))) continue;
    auto* btn = new QPushButton(lang.ButtonCaptions[b], parent);
    btn->setObjectName(kNames[b]);
    btn->setGeometry(x, y, buttonWidth, buttonHeight);
    btn->setAutoDefault(true);
    if (b == def) {
      btn->setDefault(true);
      btn->setFocus();
    }
    // Copied per pass, so each button's handler keeps its own result.
    const int result = kResults[b];
    if (b == mbHelp) {
      // No help viewer is installed; the button keeps the box open like a help
      // request would.
    } else {
      QObject::connect(btn, &QPushButton::clicked, form, [form, result] { form->done(result); });
    }
    x += buttonWidth + buttonSpacing;
  }
  return form;
}

int ShowMessageBoxAt(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                     unsigned char language, int top, int left, int helpCtx) {
  if (const auto& log = unattendedLog()) {
    // Returns before any widget is created. Yes with No answers mrNo, Retry alone answers mrRetry,
    // and Abort alone answers mrNone.
    log(msg);
    // Nobody can confirm anything: take the cancel answer where there is one.
    const int b = cancelButton(buttons) >= 0 ? cancelButton(buttons) : defaultButton(buttons);
    return b >= 0 ? kResults[b] : mrNone;
  }
  TMessageForm* form = CreateMessageBox(msg, type, buttons, language);
  form->setHelpContext(helpCtx);
  // Each coordinate replaces the centred position on its own; -1 keeps the centring in that
  // direction.
  if (top >= 0) form->move(form->x(), top);
  if (left >= 0) form->move(left, form->y());
  // exec() blocks in its own event loop until done() is called, so the form can be deleted right
  // after.
  const int result = form->exec();
  delete form;
  return result;
}

int ShowMessageBoxAt(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                     unsigned char language, int helpCtx) {
  return ShowMessageBoxAt(msg, type, buttons, language, -1, -1, helpCtx);
}

int ShowMessageBox(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx) {
  return ShowMessageBoxAt(msg, type, buttons, MessageBoxLook().language, -1, -1, helpCtx);
}

void ShowErrorBox(const QString& msg) {
  ShowMessageBox(msg, mtError, btnSet(mbOK), 0);
}

void SetUnattendedMessageBoxes(std::function<void(const QString&)> log) {
  unattendedLog() = std::move(log);
}
