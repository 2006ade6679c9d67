// SPDX-License-Identifier: MIT
#include "app/meter_menu_qt.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QProxyStyle>
#include <QString>
#include <QVariant>

namespace {

// Device names are shown as they are, not with a '&' taken for an accelerator.
QString MenuText(const std::string& label) {
  return QString::fromUtf8(EscapeMenuMnemonics(label).c_str());
}

QAction* AddCommand(QMenu& menu, const MenuItem& item) {
  QAction* action = menu.addAction(MenuText(item.label));
  // The id is stored as an unsigned int, the one type CommandIdOf accepts; another type would make
  // the action look foreign.
  action->setData(QVariant::fromValue(item.id));
  // Radio items are checkable through their group, even though the model's `checkable` is false
  // for them.
  if (item.checkable || item.radioGroup != MenuRadioGroup::kNone) {
    action->setCheckable(true);
    action->setChecked(item.checked);
  }
  return action;
}

// Qt 6.4's own styles lay a menu taller than the screen out in columns that can run off its
// side; this one scrolls it instead.
class ScrollingMenuStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // Only this hint is answered here; the others pass through to the underlying style.
    if (hint == QStyle::SH_Menu_Scrollable) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

QStyle* CreateMenuStyle(QObject* owner) {
  QStyle* style = new ScrollingMenuStyle();  // over the application's style, whichever it is
  // The parent deletes the style, so menus drawn in it should be gone before `owner` deletes its
  // children.
  style->setParent(owner);
  return style;
}

QMenu* CreateScaleMenu(QWidget* parent, uint32_t dbscale, QStyle* style) {
  QMenu* scale = new QMenu(parent);
  scale->setStyle(style);
  scale->setTitle(QStringLiteral("Scale"));
  // The group is a child of the menu and is deleted with it.
  QActionGroup* group = new QActionGroup(scale);
  group->setExclusive(true);
  for (const MenuItem& item : BuildScaleMenuItems(dbscale)) {
    group->addAction(AddCommand(*scale, item));
  }
  return scale;
}

void MarkScaleItem(QMenu* scaleMenu, uint32_t id) {
  if (scaleMenu == nullptr) return;
  for (QAction* action : scaleMenu->actions()) {
    uint32_t actionId = 0;
    // The exclusive group clears the previous mark by itself. An id that matches no item leaves
    // the mark where it was.
    if (CommandIdOf(action, &actionId) && actionId == id) action->setChecked(true);
  }
}

void AddMenuItems(QMenu& menu, const std::vector<MenuItem>& items, QMenu* scaleMenu) {
  QActionGroup* devices = nullptr;
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItemKind::kSeparator:
        menu.addSeparator();
        break;
      case MenuItemKind::kScaleSubmenu:
        // Without a Scale menu the item is skipped, but the separators around it are still added.
        if (scaleMenu != nullptr) {
          scaleMenu->setTitle(MenuText(item.label));
          menu.addMenu(scaleMenu);
        }
        break;
      case MenuItemKind::kCommand: {
        QAction* action = AddCommand(menu, item);
        if (item.radioGroup == MenuRadioGroup::kDevice) {
          // The group is made at the first device, so a menu without devices has none. It belongs
          // to `menu` and goes with it.
          if (devices == nullptr) {
            devices = new QActionGroup(&menu);
            devices->setExclusive(true);
          }
          devices->addAction(action);
        }
        break;
      }
    }
  }
}

bool CommandIdOf(const QAction* action, uint32_t* id) {
  // QMenu::exec returns null when the menu is dismissed without a choice, and that result can be
  // passed straight in.
  if (action == nullptr) return false;
  const QVariant data = action->data();
  // Separators and the Scale submenu's own action are given no data. Without the type test they
  // would yield id 0 as if it were a command.
  if (data.typeId() != QMetaType::UInt) return false;
  *id = data.toUInt();
  return true;
}
