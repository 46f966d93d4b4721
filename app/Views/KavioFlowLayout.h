#pragma once
// A row of controls that wraps onto further rows when the width runs out, so a narrow window
// shows every control whole instead of cutting the row's end. Items keep their size hint
// (never less than their minimum). On each row the first item sits at the left edge and the
// ones after it at the right edge, so groups that share a row stand apart as they would around
// a stretch. The height follows the width (heightForWidth). Main thread.

#include <QLayout>
#include <QList>

class KavioFlowLayout : public QLayout {
public:
    explicit KavioFlowLayout(QWidget* parent = nullptr);
    ~KavioFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The widest item: the narrowest width at which nothing is cut.
    QSize minimumSize() const override;
    // Everything on one row.
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measures when `place` is false); returns the height used.
    int layOut(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
};
