#pragma once
// The context menu of a cue's row. Main thread.

#include <memory>

class KavioVideoItem;
class QMenu;

class KavioVideoItemContextMenu {
public:
    // Built afresh at each call; the caller owns it (nullptr without a cue). Its entries act on
    // the cue or on the selected cues through the controller, each toggle entry shows and flips
    // the cue's toggle, and the "Color Tag" entry holds the colour-tag strip, which applies the
    // tag to the selected cues.
    static std::unique_ptr<QMenu> menuForItem(const std::shared_ptr<KavioVideoItem>& cue);
};
