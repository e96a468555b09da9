// The window's frames on screen, at whatever scale QT_SCALE_FACTOR sets,
// counted in the window's own pixels: all four lines of the result list's
// frame are drawn, in the highlight colour while the list has the focus; and
// every widget that takes the focus shows it, in the default style with the
// palettes desktops hand the toolkit, by a line that differs from what it
// replaces and from its neighbours by 3:1. On Windows the default style is
// Windows' own, on the windows platform that tests/windows/window runs this
// on. With BRIMHOLT_SCREENSHOTS naming a folder, the pictures it looked at are
// left there.
#include <QDir>
#include <QImage>
#include <QMetaEnum>
#include <QPalette>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>
#ifdef _WIN32
// uxtheme.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <uxtheme.h>
// clang-format on
#endif

#include "ui_fixture.h"
#include "window/app.h"
#include "window/focus_look.h"

namespace {

enum class Edge { top, bottom, left, right };

// How a pixel of one frame line looks.
using LinePixel = std::function<bool(QRgb)>;

int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

int saturation(QRgb pixel) {
  return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) -
         std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
}

// Whether `picture` holds a line along `edge` of the device rectangle
// `area`: one row or column, at most a pixel off the edge, whose pixels all
// pass `line_pixel` but near the corners.
bool has_line(const QImage& picture, const QRect& area, Edge edge, const LinePixel& line_pixel,
              int corner) {
  const bool across = edge == Edge::top || edge == Edge::bottom;
  const int from = (across ? area.left() : area.top()) + corner;
  const int to = (across ? area.right() : area.bottom()) - corner;
  const int outer = edge == Edge::top      ? area.top()
                    : edge == Edge::bottom ? area.bottom()
                    : edge == Edge::left   ? area.left()
                                           : area.right();
  const int inward = edge == Edge::top || edge == Edge::left ? 1 : -1;
  for (int step = -1; step <= 1; ++step) {
    const int line = outer + step * inward;
    bool whole = true;
    for (int along = from; along <= to && whole; ++along) {
      const QPoint at = across ? QPoint(along, line) : QPoint(line, along);
      whole = picture.valid(at) && line_pixel(picture.pixel(at));
    }
    if (whole) return true;
  }
  return false;
}

// The palettes KDE's Plasma integration hands the toolkit for Breeze's light
// and dark colour schemes (Plasma 5.27, Frameworks 5.103: what
// KColorScheme::createApplicationPalette makes of BreezeLight.colors and
// BreezeDark.colors), by group and role.
using PaletteText = std::map<QPalette::ColorGroup, const char*>;
const std::map<QString, PaletteText> desktop_palettes = {
    {"breeze light",
     {{QPalette::Active,
       "WindowText=#232629 Button=#fcfcfc Light=#ffffff Midlight=#f6f7f7 Dark=#888e93 Mid=#c4c8cc "
       "Text=#232629 BrightText=#ffffff ButtonText=#232629 Base=#ffffff Window=#eff0f1 "
       "Shadow=#474a4c Highlight=#3daee9 HighlightedText=#ffffff Link=#2980b9 LinkVisited=#9b59b6 "
       "AlternateBase=#f7f7f7 ToolTipBase=#f7f7f7 ToolTipText=#232629 PlaceholderText=#80232629"},
      {QPalette::Inactive,
       "WindowText=#232629 Button=#fcfcfc Light=#ffffff Midlight=#f6f7f7 Dark=#888e93 Mid=#c4c8cc "
       "Text=#232629 BrightText=#ffffff ButtonText=#232629 Base=#ffffff Window=#eff0f1 "
       "Shadow=#474a4c Highlight=#c2e0f5 HighlightedText=#232629 Link=#2980b9 LinkVisited=#9b59b6 "
       "AlternateBase=#f7f7f7 ToolTipBase=#f7f7f7 ToolTipText=#232629 PlaceholderText=#80232629"},
      {QPalette::Disabled,
       "WindowText=#a0a1a3 Button=#f0f0f0 Light=#ffffff Midlight=#ebedee Dark=#82878c Mid=#bbc0c5 "
       "Text=#aaabac BrightText=#ffffff ButtonText=#a8a9aa Base=#f3f3f3 Window=#e3e5e7 "
       "Shadow=#474a4c Highlight=#e3e5e7 HighlightedText=#a0a1a3 Link=#a3cae2 LinkVisited=#d6bae1 "
       "AlternateBase=#ebebeb ToolTipBase=#f7f7f7 ToolTipText=#232629 PlaceholderText=#80232629"}}},
    {"breeze dark",
     {{QPalette::Active,
       "WindowText=#fcfcfc Button=#31363b Light=#40464c Midlight=#363b40 Dark=#191b1d Mid=#25292c "
       "Text=#fcfcfc BrightText=#ffffff ButtonText=#fcfcfc Base=#1b1e20 Window=#2a2e32 "
       "Shadow=#121415 Highlight=#3daee9 HighlightedText=#fcfcfc Link=#1d99f3 LinkVisited=#9b59b6 "
       "AlternateBase=#232629 ToolTipBase=#31363b ToolTipText=#fcfcfc PlaceholderText=#80fcfcfc"},
      {QPalette::Inactive,
       "WindowText=#fcfcfc Button=#31363b Light=#40464c Midlight=#363b40 Dark=#191b1d Mid=#25292c "
       "Text=#fcfcfc BrightText=#ffffff ButtonText=#fcfcfc Base=#1b1e20 Window=#2a2e32 "
       "Shadow=#121415 Highlight=#1f485e HighlightedText=#fcfcfc Link=#1d99f3 LinkVisited=#9b59b6 "
       "AlternateBase=#232629 ToolTipBase=#31363b ToolTipText=#fcfcfc PlaceholderText=#80fcfcfc"},
      {QPalette::Disabled,
       "WindowText=#6e7173 Button=#2f3338 Light=#3e444a Midlight=#353a3f Dark=#181a1c Mid=#23272a "
       "Text=#656768 BrightText=#ffffff ButtonText=#727679 Base=#1a1d1f Window=#282c30 "
       "Shadow=#111314 Highlight=#282c30 HighlightedText=#6e7173 Link=#1a4665 LinkVisited=#443051 "
       "AlternateBase=#212427 ToolTipBase=#31363b ToolTipText=#fcfcfc PlaceholderText=#80fcfcfc"}}},
};

QPalette palette_from(const PaletteText& text) {
  const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
  QPalette palette;
  for (const auto& [group, colours] : text) {
    for (const QString& item : QString::fromLatin1(colours).split(u' ')) {
      const QStringList pair = item.split(u'=');
      bool known = false;
      const int role = roles.keyToValue(pair[0].toLatin1().constData(), &known);
      const QColor colour = QColor::fromString(pair[1]);
      if (!known || !colour.isValid()) qFatal("bad palette entry %s", qPrintable(item));
      palette.setColor(group, QPalette::ColorRole(role), colour);
    }
  }
  return palette;
}

// The pixels of one line along `edge` of the device rectangle `area`,
// `depth` pixels inward from the edge (outward when negative), without
// `corner` pixels at either end.
std::vector<QPoint> line_along(const QRect& area, Edge edge, int depth, int corner) {
  const bool across = edge == Edge::top || edge == Edge::bottom;
  const int line = edge == Edge::top      ? area.top() + depth
                   : edge == Edge::bottom ? area.bottom() - depth
                   : edge == Edge::left   ? area.left() + depth
                                          : area.right() - depth;
  std::vector<QPoint> points;
  const int from = (across ? area.left() : area.top()) + corner;
  const int to = (across ? area.right() : area.bottom()) - corner;
  for (int along = from; along <= to; ++along) {
    points.push_back(across ? QPoint(along, line) : QPoint(line, along));
  }
  return points;
}

// What focus does to one line of pixels: by how much it changes the line,
// nearly everywhere along it (the tenth of its pixels that change least may
// change less), and the line's colour in focus, channel by channel the
// median.
struct LineInFocus {
  double change = 1;
  QRgb colour = 0;
};

LineInFocus line_in_focus(const QImage& focused, const QImage& unfocused,
                          const std::vector<QPoint>& points) {
  std::vector<double> changes;
  std::vector<int> reds, greens, blues;
  for (const QPoint& point : points) {
    const QRgb seen = focused.pixel(point);
    changes.push_back(contrast_ratio(seen, unfocused.pixel(point)));
    reds.push_back(qRed(seen));
    greens.push_back(qGreen(seen));
    blues.push_back(qBlue(seen));
  }
  const auto nth = []<typename Value>(std::vector<Value>& values, std::size_t index) {
    std::nth_element(values.begin(), values.begin() + index, values.end());
    return values[index];
  };
  const std::size_t middle = points.size() / 2;
  return {nth(changes, points.size() / 10),
          qRgb(nth(reds, middle), nth(greens, middle), nth(blues, middle))};
}

// How focus shows along one edge of a widget: the line near the edge that
// focus changes most, by how much it changes, and its contrast against the
// nearer of its neighbours, the lines just outside and just inside the band
// of lines that focus changes visibly.
struct FocusLine {
  double change = 1;
  double against_neighbours = 1;
  QRgb colour = 0;
};

FocusLine focus_line(const QImage& focused, const QImage& unfocused, const QRect& area, Edge edge,
                     qreal scale) {
  const int reach = int(std::ceil(3 * scale));
  const int corner = int(std::ceil(4 * scale));
  std::vector<LineInFocus> lines;
  for (int depth = -reach; depth <= reach; ++depth) {
    lines.push_back(line_in_focus(focused, unfocused, line_along(area, edge, depth, corner)));
  }
  const auto change_less = [](const LineInFocus& a, const LineInFocus& b) {
    return a.change < b.change;
  };
  const auto best = std::max_element(lines.begin(), lines.end(), change_less);
  const auto visible = [](const LineInFocus& line) { return line.change >= 1.25; };
  auto outer = best;
  while (outer != lines.begin() && visible(*outer)) --outer;
  auto inner = best;
  while (inner + 1 != lines.end() && visible(*inner)) ++inner;
  return {best->change,
          std::min(contrast_ratio(best->colour, outer->colour),
                   contrast_ratio(best->colour, inner->colour)),
          best->colour};
}

const char* edge_name(Edge edge) {
  return edge == Edge::top      ? "top"
         : edge == Edge::bottom ? "bottom"
         : edge == Edge::left   ? "left"
                                : "right";
}

// The device rectangle of `widget` in a picture of `root` at `scale`.
QRect device_area(const QWidget& widget, const QWidget& root, qreal scale) {
  const QRect logical(widget.mapTo(&root, QPoint(0, 0)), widget.size());
  return QRect(
      QPoint(int(std::floor(logical.left() * scale)), int(std::floor(logical.top() * scale))),
      QPoint(int(std::ceil((logical.right() + 1) * scale)) - 1,
             int(std::ceil((logical.bottom() + 1) * scale)) - 1));
}

// A picture of the window, taken with a steady text cursor so that it does
// not depend on when it is taken.
QImage picture_of(QWidget& root) {
  const int flash_time = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  QImage picture = root.grab().toImage();
  QApplication::setCursorFlashTime(flash_time);
  return picture;
}

// Leaves `picture` in BRIMHOLT_SCREENSHOTS, if that names a folder.
void keep(const QImage& picture, const QString& name) {
  if (const QString shots = qEnvironmentVariable("BRIMHOLT_SCREENSHOTS"); !shots.isEmpty()) {
    QVERIFY(picture.save(
        QString("%1/%2-%3.png").arg(shots, name, QString::number(picture.devicePixelRatio()))));
  }
}

}  // namespace

class FrameTest final : public QObject {
  Q_OBJECT

 private slots:
  void init() { folder = std::make_unique<WorkingDirectory>(); }
  void cleanup() { folder.reset(); }
  void result_list_frame_is_whole_data();
  void result_list_frame_is_whole();
  void focus_is_seen_data();
  void focus_is_seen();

 private:
  std::unique_ptr<WorkingDirectory> folder;
};

void FrameTest::result_list_frame_is_whole_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<bool>("focused");
  for (const char* language : {"zh", "en"}) {
    QTest::addRow("%s, focused", language) << language << true;
    QTest::addRow("%s, not focused", language) << language << false;
  }
}

void FrameTest::result_list_frame_is_whole() {
  QFETCH(QString, language);
  QFETCH(bool, focused);
  write_file("brimholt_config.json", settings_content(language.toStdString()));
  QWidget root;
  App app(root);
  root.show();
  root.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&root));
  // A steady text cursor: the picture must not depend on when it is taken.
  const int flash_time = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  app.result_text->setPlainText(with_ip(text_in(language.toStdString(), "found_ip"), "127.0.0.1"));
  // Focus comes by keyboard, as a user moves it.
  app.start_button->setFocus();
  QTest::keyClick(app.start_button, Qt::Key_Tab);
  if (!focused) QTest::keyClick(app.result_text, Qt::Key_Tab);
  QCOMPARE(app.result_text->hasFocus(), focused);
  const QImage picture = root.grab().toImage();
  QApplication::setCursorFlashTime(flash_time);

  const qreal scale = picture.devicePixelRatio();
  const QRect area = device_area(*app.result_text, root, scale);
  if (const QString shots = qEnvironmentVariable("BRIMHOLT_SCREENSHOTS"); !shots.isEmpty()) {
    const QString name =
        QString("%1/frame-%2-%3-%4.png")
            .arg(shots, QString::number(scale), language, focused ? "focused" : "unfocused");
    QVERIFY(picture.save(name));
  }

  const QPalette palette = app.result_text->palette();
  const QRgb highlight = palette.color(QPalette::Highlight).rgb();
  const QRgb base = palette.color(QPalette::Base).rgb();
  const QRgb window = root.palette().color(QPalette::Window).rgb();
  // The frame stands out from the list's background and the window's; in
  // focus it takes the highlight colour, out of focus none of it.
  const LinePixel frame_pixel = [&](QRgb pixel) {
    return distance(pixel, base) > 60 && distance(pixel, window) > 30;
  };
  // At fractional scales a line may fall across two rows of pixels, each
  // paler than the colour itself: a highlight pixel has at least half of the
  // highlight colour's saturation, where the frame, the backgrounds and the
  // text are grey.
  const LinePixel highlight_pixel = [&](QRgb pixel) {
    return 2 * saturation(pixel) >= saturation(highlight);
  };
  const int corner = int(std::ceil(4 * scale));
  for (const Edge edge : {Edge::top, Edge::bottom, Edge::left, Edge::right}) {
    QVERIFY2(has_line(picture, area, edge, frame_pixel, corner), edge_name(edge));
    QVERIFY2(has_line(picture, area, edge, highlight_pixel, corner) == focused, edge_name(edge));
  }
}

void FrameTest::focus_is_seen_data() {
  QTest::addColumn<QString>("palette");
  QTest::addColumn<QString>("widget");
  for (const char* palette : {"default", "breeze light", "breeze dark"}) {
    for (const char* widget : {"segment_entry", "start_button", "stop_button", "result_text",
                               "language_button", "github_label"}) {
      QTest::addRow("%s, %s", palette, widget) << palette << widget;
    }
  }
}

void FrameTest::focus_is_seen() {
  QFETCH(QString, palette);
  QFETCH(QString, widget);
  // As a desktop hands it over: the application's palette, before any window.
  const QPalette saved = QApplication::palette();
  if (palette != "default") QApplication::setPalette(palette_from(desktop_palettes.at(palette)));
  const auto restore = qScopeGuard([&] { QApplication::setPalette(saved); });
  write_file("brimholt_config.json", settings_content("en"));
  QWidget root;
  App app(root);
  // Stop takes the focus only while it is enabled, as during a sweep.
  app.stop_button->setEnabled(true);
  root.show();
  root.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&root));
  auto* target = root.findChild<QWidget*>(widget);
  QVERIFY(target != nullptr);
#ifdef _WIN32
  // As a Windows user sees the window: on the windows platform, in Windows'
  // own style drawn by the system's theme, or in Fusion where that style
  // cannot show a dark palette.
  QVERIFY2(IsThemeActive(), "no visual style is active");
  const auto* proxy = qobject_cast<const QProxyStyle*>(QApplication::style());
  QVERIFY(proxy != nullptr);
  QCOMPARE(proxy->baseStyle()->name(),
           QString(palette == "breeze dark" ? "fusion" : "windowsvista"));
#endif

  // Focus comes by keyboard, as a user moves it, and leaves the same way.
  const auto tab = [&root] {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : &root, Qt::Key_Tab);
  };
  tab();
  for (int step = 0; step < 10 && !target->hasFocus(); ++step) tab();
  QVERIFY(target->hasFocus());
  const QImage focused = picture_of(root);
  tab();
  QVERIFY(!target->hasFocus());
  const QImage unfocused = picture_of(root);
  const QString shot = QString("focus-%1-%2").arg(palette, widget).replace(u' ', u'-');
  keep(focused, shot + "-focused");
  keep(unfocused, shot + "-unfocused");

  const qreal scale = focused.devicePixelRatio();
  const QRect area = device_area(*target, root, scale);
  std::vector<std::pair<Edge, FocusLine>> lines;
  for (const Edge edge : {Edge::top, Edge::bottom, Edge::left, Edge::right}) {
    lines.emplace_back(edge, focus_line(focused, unfocused, area, edge, scale));
  }
  for (const auto& [edge, line] : lines) {
    qInfo("%s, %s at %g, %s edge: %s changes by %.2f:1, against its neighbours %.2f:1",
          qPrintable(palette), qPrintable(widget), scale, edge_name(edge),
          qPrintable(QColor(line.colour).name()), line.change, line.against_neighbours);
  }
  for (const auto& [edge, line] : lines) {
    QVERIFY2(line.change >= 3, edge_name(edge));
    QVERIFY2(line.against_neighbours >= 3, edge_name(edge));
  }
}

QTEST_MAIN(FrameTest)
#include "frame_test.moc"
