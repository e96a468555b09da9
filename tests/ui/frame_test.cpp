// The result list's frame on screen, at whatever scale QT_SCALE_FACTOR sets:
// all four of its lines are drawn, in the highlight colour while the list has
// the focus. Counted in the window's own pixels. With BRIMHOLT_SCREENSHOTS
// naming a folder, the pictures it looked at are left there.
#include <QDir>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "ui_fixture.h"
#include "window/app.h"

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

}  // namespace

class FrameTest final : public QObject {
  Q_OBJECT

 private slots:
  void init() { folder = std::make_unique<WorkingDirectory>(); }
  void cleanup() { folder.reset(); }
  void result_list_frame_is_whole_data();
  void result_list_frame_is_whole();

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

  // The list's rectangle in the picture's pixels.
  const qreal scale = picture.devicePixelRatio();
  const QRect logical(app.result_text->mapTo(&root, QPoint(0, 0)), app.result_text->size());
  const QRect area(
      QPoint(int(std::floor(logical.left() * scale)), int(std::floor(logical.top() * scale))),
      QPoint(int(std::ceil((logical.right() + 1) * scale)) - 1,
             int(std::ceil((logical.bottom() + 1) * scale)) - 1));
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
    const char* name = edge == Edge::top      ? "top"
                       : edge == Edge::bottom ? "bottom"
                       : edge == Edge::left   ? "left"
                                              : "right";
    QVERIFY2(has_line(picture, area, edge, frame_pixel, corner), name);
    QVERIFY2(has_line(picture, area, edge, highlight_pixel, corner) == focused, name);
  }
}

QTEST_MAIN(FrameTest)
#include "frame_test.moc"
