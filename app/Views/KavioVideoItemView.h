#pragma once
// One cue's row in the cue list. The row draws its background, colour-tag tint and edges, turns
// clicks into selection changes (Shift a range from the last-clicked row, Ctrl a toggle), opens
// the cue's context menu on a right click, loads the cue on a double click and, after a press
// held 250 ms, starts a drag (QDrag of "com.dalvek.kavioitemtrackdata", move only, accepted only
// from rows of this process) that reorders the selected cues live as the pointer passes other
// rows, as one undo step. Hold and double click work only on the internal clock (playback mode 0).
//
// The row is a view of its cue: the cue's loadNib() makes it through the factory this class
// registers; the row observes the cue's change announcements and redraws each group from the
// cue (index and name, toggles, times, missing mark, meter, thumbnail, collapse, looks). Its
// buttons' clicks go to the cue's actions and the row then shows what the cue decided. Main
// thread.

#include "Cue/KavioVideoItem.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class KavioAudioMeterInterface;
class KavioBoxView;
class KavioButton;
class KavioColorTagButton;
class KavioGotoTextButton;
class KavioImageView;
class KavioThumbnailView;
class KavioVideoItemManager;
class KavioVideoItemStateView;
class QLabel;
class QTimer;

// The drag type of a row reorder: the dragged cues' uids, one a line, in list order.
inline const QString kKavioItemTrackDataType = QStringLiteral("com.dalvek.kavioitemtrackdata");

class KavioVideoItemView : public QWidget {
public:
    static constexpr int kExpandedHeight = 90;
    static constexpr int kCollapsedHeight = 30;
    static constexpr int kHoldMilliseconds = 250;
    // Where the style overlays the list's scroll bar on the rows, it lies over this many pixels
    // at the row's right edge; a lasting scroll bar stands beside the rows, which are as wide as
    // the list's visible part.
    static constexpr int kScrollerWidth = 15;

    explicit KavioVideoItemView(QWidget* parent = nullptr);
    ~KavioVideoItemView() override;

    std::shared_ptr<KavioVideoItem> videoItem() const { return videoItem_.lock(); }
    // Observes the cue and presents it; the row is the cue's from then on.
    void setVideoItem(const std::shared_ptr<KavioVideoItem>& item);
    // The cue's row, or nullptr (no row yet, or a headless run).
    static KavioVideoItemView* rowOf(const KavioVideoItem* item);
    static KavioVideoItemView* rowOf(const std::shared_ptr<KavioVideoItem>& item) { return rowOf(item.get()); }
    bool drawsDraggingLocation() const { return drawsDraggingLocation_; }
    void setDrawsDraggingLocation(bool draws);
    // Any thread: the mark goes off on the main queue.
    void removeDraggingLocation();
    // True for nullptr, this row or one of its direct subviews.
    bool isRelatedToObject(const QObject* object) const;
    // Makes the cue the only selected one when it is not selected.
    void selectItemIfNotSelected();
    // The fanned stack of the dragged rows' pictures: (W + 5(n - 1)) x (5n + 75).
    QImage sourceImageForDrag(const std::vector<std::shared_ptr<KavioVideoItem>>& dragged) const;
    // The cues of the drag under way, in list order; empty when none.
    const std::vector<std::shared_ptr<KavioVideoItem>>& draggingItems() const { return draggingItems_; }

    // Whether the subviews below are made. A row in the cue list gets them only when it comes
    // near the list's visible part; other rows when they are made.
    bool hasSubviews() const { return thumbnailView != nullptr; }
    // Makes the subviews showing the cue as it is now; nothing when made already.
    void buildSubviews();
    // Redraws the groups that changed from the cue (KavioCueChange bits).
    void redraw(KavioCueChanges changes);
    // Places the subviews for the row's width, its height and the open columns.
    void layoutRow();
    // The x the row's controls keep left of: its width, less the scroller where it overlays.
    int controlsRight() const;
    // The type column's icon for a media type: a white template the column tints; a null image
    // for an unknown type.
    static QImage mediaTypeIcon(int mediaType);

    // --- Subviews ----------------------------------------------------------------------------
    KavioThumbnailView* thumbnailView = nullptr;
    KavioVideoItemStateView* stateView = nullptr;
    QLabel* nameField = nullptr;
    QLabel* indexField = nullptr;
    KavioImageView* mediaTypeIconField = nullptr;
    KavioColorTagButton* colorTagButton = nullptr;
    KavioButton* openButton = nullptr;
    KavioButton* errorButton = nullptr;
    KavioButton* soundButton = nullptr;
    KavioButton* fadeInButton = nullptr;
    KavioButton* fadeOutButton = nullptr;
    KavioButton* transitionButton = nullptr;
    KavioButton* loopButton = nullptr;
    KavioButton* pauseAtBeginningButton = nullptr;
    KavioButton* pauseAtEndButton = nullptr;
    KavioButton* gotoButton = nullptr;
    KavioGotoTextButton* gotoTargetButton = nullptr;
    KavioBoxView* togglesBox = nullptr;
    QLabel* loopCountField = nullptr;
    QLabel* startTimeField = nullptr;
    QLabel* endTimeField = nullptr;
    QLabel* endTimeLabel = nullptr;
    KavioButton* collapseExpandButton = nullptr;
    // The level meter; nullptr until one is made. Not owned.
    KavioAudioMeterInterface* audioMeterView = nullptr;
    QWidget* audioMeterWidget = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::shared_ptr<KavioVideoItemManager> controller() const;
    void rightMouseDown(const QPoint& globalPosition);
    // The range selection and last-clicked steps every left press runs.
    void pressSelection(Qt::KeyboardModifiers modifiers);
    // The hold check: starts the reorder when the press is still held.
    void mouseWasHeld();
    void startReorderDrag();
    void endReorderDrag();
    void kavioViewSelected(const QObject* object);

    std::weak_ptr<KavioVideoItem> videoItem_;
    bool drawsDraggingLocation_ = false;
    // The press that may become a hold: set on a single press, cleared by release or exit.
    bool hasCachedEvent_ = false;
    Qt::KeyboardModifiers cachedModifiers_;
    QTimer* mouseheldTimer_ = nullptr;
    std::vector<std::shared_ptr<KavioVideoItem>> draggingItems_;
    std::uint64_t viewSelectedToken_ = 0;
    std::uint64_t changeToken_ = 0;
    // What the looks showed last; a Looks announcement that changes none of it moves the
    // indicator alone.
    struct LooksKey {
        bool current = false, types = false, tags = false, dragged = false;
        std::int32_t colorTag = -1;
        bool operator==(const LooksKey&) const = default;
    };
    LooksKey shownLooks_;
    // The presentation of each group (KavioVideoItemView+Presentation.cpp).
    void presentIdentity(KavioVideoItem& cue);
    void presentToggles(KavioVideoItem& cue);
    void presentTimes(KavioVideoItem& cue);
    void presentMissing(KavioVideoItem& cue);
    void presentMeter(KavioVideoItem& cue);
    void presentThumbnail(KavioVideoItem& cue);
    void presentCollapse(KavioVideoItem& cue);
    void presentIndicator(KavioVideoItem& cue);
    // The meter's levels, on the interface tick while the meter shows.
    void showMeterLevels();
};
