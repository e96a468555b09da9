// How the window shows the keyboard focus: a ring two pixels wide along the
// inside of the focused widget, in a shade of the palette's highlight that
// stands out by 3:1 from the backgrounds beside and under it (WCAG 2.1,
// 1.4.11), in light palettes and dark ones. The toolkit's styles show focus
// by recolouring a frame line, a change that can be as faint as 1.02:1.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

// How wide the focus ring is, in pixels.
inline constexpr int focus_ring_width = 2;

// WCAG's contrast ratio of two colours, from 1 to 21.
double contrast_ratio(QRgb a, QRgb b);

// The palette's highlight, darkened or lightened as little as it takes to
// stand out by 3:1 from the window, the views and the buttons; where no shade
// of it does, the shade that stands out most.
QColor focus_colour(const QPalette& palette);

// Draws the focus ring, `width` pixels wide, along the inside of `rect`, over
// what is there.
void draw_focus_ring(QPainter& painter, const QRect& rect, const QPalette& palette,
                     qreal width = focus_ring_width);

// The application's style, with the focus ring on focused entries, push
// buttons (once the focus has moved by keyboard, when the style itself shows
// a button's focus) and text views. A text view's frame is a plain line in
// the palette's mid colour, two pixels wide with the view's background inside
// it, so that the ring covers it: the styles' own frames lose lines at
// fractional scales (1.25, 1.5), and some show no focus at all.
class FocusStyle final : public QProxyStyle {
 public:
  // Puts the style in front of the application's own, or of Fusion where
  // that is Windows' themed style and the application's palette is dark.
  // Called again after the palette has changed, it chooses again.
  static void install();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override;

 private:
  FocusStyle(QStyle* base, const QString& own_style);

  // The name of the style the toolkit chose for the application.
  QString own_style;
};
