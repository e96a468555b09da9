#include "window/one_line_label.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <cmath>

OneLineLabel::OneLineLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Shown as typed, never read as markup.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
}

QString OneLineLabel::shown_text() const {
  return fontMetrics().elidedText(on_one_line(), Qt::ElideMiddle, contentsRect().width());
}

QSize OneLineLabel::sizeHint() const { return size_for(on_one_line()); }

QSize OneLineLabel::minimumSizeHint() const { return size_for(QString(3, u'x')); }

void OneLineLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                        isEnabled(), shown_text(), foregroundRole());
}

QString OneLineLabel::on_one_line() const {
  QString line = text();
  for (QChar& c : line) {
    if (c.isSpace()) c = u' ';
  }
  return line;
}

QSize OneLineLabel::size_for(const QString& shown) const {
  // Rounded up: eliding measures the fractional width, which a rounded-down
  // one would fall short of.
  const QFontMetricsF metrics(font());
  const QMargins margins = contentsMargins();
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(shown))) + margins.left() +
                   margins.right(),
               static_cast<int>(std::ceil(metrics.height())) + margins.top() + margins.bottom());
}
