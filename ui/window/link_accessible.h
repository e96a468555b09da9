// What assistive technology reads of the label that opens the project page:
// a link named by its text.
#pragma once

#include <QAccessibleWidget>
#include <QLabel>

class LinkAccessible final : public QAccessibleWidget {
 public:
  explicit LinkAccessible(QLabel* label);

  // Object name of the labels that act as links.
  static constexpr char object_name[] = "github_label";
  // Asks the factory for every QLabel with that object name from now on;
  // installing it again does nothing. The name must be set before the label
  // is first shown or given its text.
  static void install();

  QString text(QAccessible::Text type) const override;
};
