// A row of controls that wraps onto further rows where the width runs out,
// so a panel needs no horizontal scroll bar on a narrow screen and no more
// rows than it must on a wide one. Each control keeps its preferred size
// and is centred in its row's height.
#pragma once

#include <QLayout>
#include <QList>

namespace morvandelisk {

class TFlowLayout final : public QLayout {
 public:
  explicit TFlowLayout(QWidget* parent = nullptr);
  ~TFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (or only measures) and returns the height used.
  int Arrange(const QRect& rect, bool place) const;

  QList<QLayoutItem*> items_;
};

}  // namespace morvandelisk
