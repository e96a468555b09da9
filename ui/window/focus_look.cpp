#include "window/focus_look.h"

#include <QApplication>
#include <QRectF>
#include <QStyleFactory>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// WCAG's relative luminance of an sRGB colour.
double luminance(QRgb colour) {
  const auto linear = [](int channel) {
    const double value = channel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) +
         0.0722 * linear(qBlue(colour));
}

constexpr double enough_contrast = 3.5;

// Whether the palette puts light text on a dark window.
bool is_dark(const QPalette& palette) {
  return luminance(palette.color(QPalette::Window).rgb()) <
         luminance(palette.color(QPalette::WindowText).rgb());
}

// Fills a band `width` pixels wide along the inside of `rect`. Filled, not
// stroked, and without antialiasing: at any scale each side covers whole
// device pixels, at least one per pixel of width.
void fill_band(QPainter& painter, const QRect& rect, qreal width, const QColor& colour) {
  const QRectF area(rect);
  painter.fillRect(QRectF(area.left(), area.top(), area.width(), width), colour);
  painter.fillRect(QRectF(area.left(), area.bottom() - width, area.width(), width), colour);
  painter.fillRect(QRectF(area.left(), area.top(), width, area.height()), colour);
  painter.fillRect(QRectF(area.right() - width, area.top(), width, area.height()), colour);
}

}  // namespace

double contrast_ratio(QRgb a, QRgb b) {
  // By value: std::minmax of two temporaries would return references to them.
  const double first = luminance(a);
  const double second = luminance(b);
  const double dark = std::min(first, second);
  const double light = std::max(first, second);
  return (light + 0.05) / (dark + 0.05);
}

QColor focus_colour(const QPalette& palette) {
  const QRgb backgrounds[] = {palette.color(QPalette::Window).rgb(),
                              palette.color(QPalette::Base).rgb(),
                              palette.color(QPalette::Button).rgb()};
  const auto least_contrast = [&backgrounds](const QColor& colour) {
    double least = 21;
    for (const QRgb background : backgrounds) {
      least = std::min(least, contrast_ratio(colour.rgb(), background));
    }
    return least;
  };
  const QColor highlight = palette.color(QPalette::Highlight);
  if (least_contrast(highlight) >= enough_contrast) return highlight;
  int hue = 0;
  int saturation = 0;
  int own_lightness = 0;
  highlight.getHsl(&hue, &saturation, &own_lightness);
  // Lightness alone changes luminance, steadily: the nearest shade that is
  // enough is the one that looks most like the highlight.
  QColor nearest_enough;
  QColor most = highlight;
  for (int lightness = 0; lightness <= 255; ++lightness) {
    const QColor shade = QColor::fromHsl(hue, saturation, lightness);
    const double contrast = least_contrast(shade);
    if (contrast > least_contrast(most)) most = shade;
    if (contrast < enough_contrast) continue;
    if (!nearest_enough.isValid() || std::abs(lightness - own_lightness) <
                                         std::abs(nearest_enough.lightness() - own_lightness)) {
      nearest_enough = shade;
    }
  }
  return nearest_enough.isValid() ? nearest_enough : most;
}

void draw_focus_ring(QPainter& painter, const QRect& rect, const QPalette& palette, qreal width) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  fill_band(painter, rect, width, focus_colour(palette));
  painter.restore();
}

FocusStyle::FocusStyle(QStyle* base, const QString& own_style)
    : QProxyStyle(base), own_style(own_style) {}

void FocusStyle::install() {
  const auto* installed = dynamic_cast<const FocusStyle*>(QApplication::style());
  const QString own = installed != nullptr ? installed->own_style : QApplication::style()->name();
  // Windows' own style draws entries and buttons as the system's theme has
  // them, light whatever the palette: in a dark palette their text would be
  // light on light, and no ring could stand out from both the dark window and
  // the light controls. Fusion draws them in the palette's colours.
  const bool windows_dark =
      own.compare(u"windowsvista", Qt::CaseInsensitive) == 0 && is_dark(QApplication::palette());
  const QString wanted = windows_dark ? QStringLiteral("fusion") : own;
  if (installed != nullptr &&
      installed->baseStyle()->name().compare(wanted, Qt::CaseInsensitive) == 0) {
    return;
  }
  // The proxy takes that style as its own, and the application takes the
  // proxy, deleting the one before it.
  QStyle* base =
      installed == nullptr && !windows_dark ? QApplication::style() : QStyleFactory::create(wanted);
  QApplication::setStyle(new FocusStyle(base, own));
}

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  if (element != PE_PanelLineEdit || !(option->state & State_HasFocus)) return;
  // An entry inside a spin box or combo box has no frame of its own.
  const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
  if (frame != nullptr && frame->lineWidth > 0) {
    draw_focus_ring(*painter, option->rect, option->palette);
  }
}

void FocusStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  if (element == CE_ShapedFrame && qobject_cast<const QTextEdit*>(widget) != nullptr) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    fill_band(*painter, option->rect, focus_ring_width, option->palette.color(QPalette::Base));
    fill_band(*painter, option->rect, 1, option->palette.color(QPalette::Mid));
    painter->restore();
    if (option->state & State_HasFocus) {
      draw_focus_ring(*painter, option->rect, option->palette);
    }
    return;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
  const State keyboard_focus = State_HasFocus | State_KeyboardFocusChange;
  if (element == CE_PushButton && (option->state & keyboard_focus) == keyboard_focus) {
    // In whole device pixels, rounded up at fractional scales: the ring
    // covers the light line that styles draw just inside a button's edge,
    // which would stand beside it.
    const qreal scale = painter->device()->devicePixelRatio();
    draw_focus_ring(*painter, option->rect, option->palette,
                    std::ceil(focus_ring_width * scale) / scale);
  }
}

int FocusStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                            const QWidget* widget) const {
  if (metric == PM_DefaultFrameWidth && qobject_cast<const QTextEdit*>(widget) != nullptr) {
    return focus_ring_width;
  }
  return QProxyStyle::pixelMetric(metric, option, widget);
}
