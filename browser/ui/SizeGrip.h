#pragma once

// A size grip in the bottom corner of a widget that resizes the window by that
// corner: a QSizeGrip kept at the target's bottom-right corner, or bottom-left
// while the target lays out right to left. Dialogs whose bottom edge holds
// buttons get the grip without giving up a status bar or a layout cell for it.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSizeGrip>

class QWidget;

// Kept for the stored settings of the forms; both draw the platform's grip.
enum TSizeGripStyle { sgsClassic, sgsWinXP };

class TSizeGrip : public QObject {
  Q_OBJECT
 public:
  // Enabled, classic; the target is Owner when it is a widget.
  explicit TSizeGrip(QObject* Owner);
  ~TSizeGrip() override;

  QWidget* TargetControl() const { return FTargetControl; }
  void SetTargetControl(QWidget* Target);
  // False removes the grip; true puts it back.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TSizeGripStyle Style() const { return FStyle; }
  // Only repaints the grip.
  void SetStyle(TSizeGripStyle Value);

  // The grip's rectangle in the target's coordinates; empty while none is shown.
  QRect SizeGripRect() const { return FSizeGripRect; }
  // The grip widget while attached, else nullptr.
  QSizeGrip* Grip() const { return fGrip; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Attach();
  void Detach();
  QRect GetGripRect() const;
  void PlaceGrip();

  QPointer<QWidget> FTargetControl;
  QPointer<QSizeGrip> fGrip;
  bool FEnabled = true;
  TSizeGripStyle FStyle = sgsClassic;
  QRect FSizeGripRect;
};
