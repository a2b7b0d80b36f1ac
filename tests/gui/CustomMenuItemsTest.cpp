/*
 * Turns action menus built without an account into the entries of a QMenu and checks what arrives
 * there. The handler, the disabled item and the nested item are set on the action menu first,
 * because AssignItems builds the entries from its state at that moment. Triggering an entry leads
 * back through the handler to a list of action ids.
 */
#include <QMenu>
#include <QtTest>

#include "directory/CustomMenus.h"
#include "directory/ui/CustomMenuItems.h"

// Menu items built from an action menu.
class CustomMenuItemsTest : public QObject {
  Q_OBJECT

  struct Clicks {
    QList<int> actions;
    // The sender arrives as void*, so the cast holds only while the menu passes a TCustomMenuItem
    // pointer.
    void OnClick(void* sender) { actions << static_cast<TCustomMenuItem*>(sender)->ActionId(); }
  };

 private slots:
  void defaultMenuBuildsItemsWithShortcutsAndClicks() {
    TPosixActionMenu menu(nullptr);  // no account: the default menu
    Clicks clicks;
    menu.SetOnClick(TNotifyEvent(&clicks, &Clicks::OnClick));
    // A disabled item still gets its entry, hidden, so it counts among the 11 and later indexes do
    // not shift.
    menu.Items()->GetItem(2)->SetEnabled(false);
    auto* child = new TCustomActionItem(menu.Items()->GetItem(0));
    child->SetCaption("Nested");
    child->SetActionId(aidHost);

    QMenu popup;
    AssignItems(menu, &popup);
    const auto actions = popup.actions();
    QCOMPARE(actions.size(), 11);
    auto* user = qobject_cast<TCustomMenuItem*>(actions[1]);
    QVERIFY(user);
    QCOMPARE(user->text(), QString("&User..."));
    QCOMPARE(user->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_U));
    QCOMPARE(user->ActionId(), int(aidUser));
    QCOMPARE(user->ImageIndex(), 5);
    QVERIFY(!actions[2]->isVisible());  // a disabled item is hidden
    QVERIFY(!actions[2]->isEnabled());
    auto* entry = qobject_cast<TCustomMenuItem*>(actions[0]);
    QVERIFY(entry->menu());
    QCOMPARE(entry->menu()->actions().size(), 1);
    user->trigger();
    qobject_cast<TCustomMenuItem*>(entry->menu()->actions()[0])->trigger();
    QCOMPARE(clicks.actions, (QList<int>{aidUser, aidHost}));

    // building again replaces the items
    AssignItems(menu, &popup);
    QCOMPARE(popup.actions().size(), 11);
  }

  void templateMenuFollowsASeparator() {
    TADActionMenu menu(nullptr);
    TCustomMenuItem templates(nullptr);
    templates.setText("Templates");
    menu.SetTemplateMenu(&templates);
    QMenu popup;
    AssignItems(menu, &popup);
    const auto actions = popup.actions();
    // Eight default items, the separator at index 8 and the template entry at index 9.
    QCOMPARE(actions.size(), 8 + 2);
    QVERIFY(actions[8]->isSeparator());
    QCOMPARE(actions[9]->text(), QString("Templates"));
  }
};

QTEST_MAIN(CustomMenuItemsTest)
#include "CustomMenuItemsTest.moc"
