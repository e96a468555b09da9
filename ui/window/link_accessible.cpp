#include "window/link_accessible.h"

namespace {

QAccessibleInterface* link_factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String("QLabel") ||
      object->objectName() != QLatin1String(LinkAccessible::object_name))
    return nullptr;
  return new LinkAccessible(static_cast<QLabel*>(object));
}

}  // namespace

LinkAccessible::LinkAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

void LinkAccessible::install() { QAccessible::installFactory(link_factory); }

QString LinkAccessible::text(QAccessible::Text type) const {
  if (type == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
  return QAccessibleWidget::text(type);
}
