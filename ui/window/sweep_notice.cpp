#include "window/sweep_notice.h"

#include <QAccessible>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)

#include <QAccessibleAnnouncementEvent>

SweepNotice::SweepNotice(QWidget& window) : speaker(&window) {}

void SweepNotice::announce(const QString& message) {
  QAccessibleAnnouncementEvent event(speaker, message);
  QAccessible::updateAccessibility(&event);
}

#else

#include <QAccessibleWidget>

namespace {

constexpr char notice_name[] = "sweep_notice";

QAccessibleInterface* notification_for_notice(const QString&, QObject* object) {
  if (!object->isWidgetType() || object->objectName() != QLatin1String(notice_name)) {
    return nullptr;
  }
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

}  // namespace

SweepNotice::SweepNotice(QWidget& window) : speaker(new QWidget(&window)) {
  QAccessible::installFactory(notification_for_notice);
  speaker->setObjectName(QLatin1String(notice_name));
  speaker->setAttribute(Qt::WA_TransparentForMouseEvents);
  speaker->setGeometry(0, 0, 0, 0);
  speaker->hide();
}

void SweepNotice::announce(const QString& message) {
  speaker->setAccessibleName(message);
  // Appearing is what Orca reads; a notice still shown from the last sweep
  // goes first.
  speaker->hide();
  speaker->show();
}

#endif
