/*
 * Converts points on the bar into frames and keeps the playhead, in point and out point consistent
 * as they are dragged, zoomed, saved or driven by OSC. Mouse moves store the new figures first and
 * then call the delegate, which is handed no position and has to read it back from here. A changed
 * playhead passes through setMarkerTime, which also sends the feedback, whereas the in and out
 * points change without sending any. View and delegate are locked afresh at each use, so a call
 * made after either has gone skips that part.
 */
#include "Controller/QVTTimelineMarkerController.h"

#include "Support/KavioVariantKinds.h"
#include "Interfaces/QVTTimelineMarkerViewInterface.h"
#include "DispatchQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "QVTOSCManager.h"
#include "QVTOSCMessage.h"
#include "QVTOSCValue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The bar's margin at each end, in points.
constexpr double kMargin = 10.0;

// Single-precision rounding with halves away from zero, as the bar's frames are counted.
std::int64_t roundFrames(float value)
{
    return std::int64_t(std::round(value));
}

}  // namespace

std::shared_ptr<QVTTimelineMarkerController> QVTTimelineMarkerController::init(FeedbackSender sender)
{
    // The constructor is private, so std::make_shared cannot reach it and the object is made with
    // new.
    std::shared_ptr<QVTTimelineMarkerController> controller(new QVTTimelineMarkerController(std::move(sender)));
    // The observer block holds a weak pointer, because a strong one stored in the centre would
    // keep the controller alive and its destructor would never remove the observer.
    const std::weak_ptr<QVTTimelineMarkerController> weak = controller;
    NotificationCenter::defaultCenter().addObserver(controller.get(), QStringLiteral("processOSCFeedback"), nullptr,
                                                    [weak](const Notification&) {
                                                        if (const auto self = weak.lock())
                                                            self->processOSCFeedback();
                                                    });
    return controller;
}

QVTTimelineMarkerController::QVTTimelineMarkerController(FeedbackSender sender)
    : sender_(std::move(sender)), oscFeedbackMessage_(std::make_unique<QVTOSCMessage>(QStringLiteral("/kavio/playhead")))
{
    if (!sender_)
        sender_ = [](const QVTOSCMessage& message) { QVTOSCManager::sharedManager().sendOSCMessage(message); };
}

QVTTimelineMarkerController::~QVTTimelineMarkerController()
{
    removeResources();
}

void QVTTimelineMarkerController::removeResources()
{
    // Removes by the same raw pointer that init registered, so it has to run before the address
    // can be reused.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// --- Figures ---------------------------------------------------------------------------------------

void QVTTimelineMarkerController::setMarkerTime(std::int64_t frames)
{
    // The exchange stores the value and returns the old one in a single atomic step, so setting
    // the same frame twice sends feedback once.
    if (markerTime_.exchange(frames) != frames)
        processOSCFeedback();
}

void QVTTimelineMarkerController::setEnabled(bool enabled)
{
    enabled_ = enabled;
    refreshMarker();
    if (const auto view = markerView_.lock())
        view->setPlayheadIndicatorHidden(!enabled);
}

void QVTTimelineMarkerController::addMarkerAndThrottler()
{
    // The composition's length and rate must be set before this call: 2.5 s at 30 frames a second
    // puts the out point at 75. The fields are written directly, so resetting the playhead here
    // sends no feedback.
    inTime_ = 0;
    outTime_ = std::int64_t(compTime_ * double(compFPS_));
    transitionStartTime_ = kNoTransitionMark;
    markerTime_ = 0;
}

void QVTTimelineMarkerController::refreshMarker()
{
    if (const auto view = markerView_.lock())
        view->setNeedsDisplay();
}

double QVTTimelineMarkerController::inPointForWaveform() const
{
    const auto view = markerView_.lock();
    return view ? view->throttlerPixelsForTime(inTime()) : 0.0;
}

double QVTTimelineMarkerController::outPointForWaveform() const
{
    const auto view = markerView_.lock();
    return view ? view->throttlerPixelsForTime(outTime()) + 10.0 : 0.0;
}

bool QVTTimelineMarkerController::throttlerLeftSideSelected() const
{
    const auto view = markerView_.lock();
    return view && view->throttlerLeftSideSelected();
}

bool QVTTimelineMarkerController::throttlerRightSideSelected() const
{
    const auto view = markerView_.lock();
    return view && view->throttlerRightSideSelected();
}

bool QVTTimelineMarkerController::throttlerSelected() const
{
    const auto view = markerView_.lock();
    return view && view->throttlerSelected();
}

// --- The playhead ----------------------------------------------------------------------------------

void QVTTimelineMarkerController::moveMarkerToPos(float x)
{
    const auto view = markerView_.lock();
    if (!view)
        return;
    // The inner max keeps the upper bound from falling below the lower one on a bar narrower than
    // both margins, which std::clamp does not allow.
    const double p = std::clamp(double(x), kMargin, std::max(kMargin, view->width() - kMargin));
    // The view's unit acts as frames per point: at 0.5, x = 110 gives (110 - 10) * 0.5 = frame 50.
    const std::int64_t frames = roundFrames(float(p - kMargin) * view->markerTimeUnitInPixels());
    if (frames == markerTime())
        return;
    setMarkerTime(frames);
    markerDragged();
}

void QVTTimelineMarkerController::markerDragged()
{
    if (const auto manager = videoItemManager_.lock())
        manager->performGotoToByMarker();
    if (const auto view = markerView_.lock())
        view->redrawMarker();
}

void QVTTimelineMarkerController::setMarkerTimeByOSC(float v)
{
    if (!DispatchQueue::isMainThread()) {
        DispatchQueue::main().async([weak = weak_from_this(), v] {
            if (const auto self = weak.lock())
                self->setMarkerTimeByOSC(v);
        });
        return;
    }
    // This test has to come before the clamp, since a NaN fails both of its comparisons and would
    // pass through unchanged.
    if (std::isnan(v)) {
        KLOG_WARN("a playhead position that is not a number: refused");
        return;
    }
    v = std::clamp(v, 0.0f, 1.0f);
    if (!canMovePlayhead_.load()) {
        KLOG_VERBOSE("skipping setMarkerTimeByOSC");
        return;
    }
    const auto manager = videoItemManager_.lock();
    if (!manager)
        return;
    // Closed before the delegate is called and reopened once the mouse-up handler runs. The
    // delegate must therefore call both completion handlers, or later OSC moves keep being dropped
    // until setCanMovePlayhead(true).
    canMovePlayhead_ = false;
    const std::weak_ptr<QVTTimelineMarkerController> weak = weak_from_this();
    manager->handleMarkerMouseDownWithCompletedHandler([weak, v] {
        const auto self = weak.lock();
        if (!self)
            return;
        const float in = float(self->inTime());
        // The range is read when the handler runs, not when the message arrived. With in 30, out
        // 90 and v 0.25 the playhead lands on 30 + 60 * 0.25 = 45.
        self->setMarkerTime(std::int64_t(std::trunc(in + (float(self->outTime()) - in) * v)));
        self->markerDragged();
        const auto manager = self->videoItemManager_.lock();
        if (!manager) {
            // With no delegate left there is no mouse-up to wait for, so the flag is reopened
            // here.
            self->canMovePlayhead_ = true;
            return;
        }
        manager->handleMarkerMouseUpWithCompletedHandler([weak] {
            if (const auto self = weak.lock())
                self->canMovePlayhead_ = true;
        });
    });
}

void QVTTimelineMarkerController::processOSCFeedback()
{
    const std::int64_t in = inTime();
    const std::int64_t out = outTime();
    // An empty range has no place to report: 0, never a division by zero.
    const float v = out > in ? float(markerTime() - in) / float(out - in) : 0.0f;
    // One message object is reused: the first send adds its value and later sends overwrite it.
    // The value is not clamped, so with in 30 and out 90 a playhead at 45 reports 0.25 and one at
    // 105 reports 1.25.
    const auto values = oscFeedbackMessage_->values();
    if (values.empty())
        oscFeedbackMessage_->addOSCValue(std::make_shared<QVTOSCValue>(QVTOSCValueTypeFloat, v));
    else
        values.front()->setValue(v);
    sender_(*oscFeedbackMessage_);
}

// --- The handles -----------------------------------------------------------------------------------

void QVTTimelineMarkerController::throttlerChanged()
{
    if (const auto view = markerView_.lock())
        view->setNeedsDisplay();
    if (const auto manager = videoItemManager_.lock())
        manager->handleMarkerThrottlerDragged();
}

void QVTTimelineMarkerController::throttlerMovedToPoint(double x)
{
    const auto view = markerView_.lock();
    if (!view)
        return;
    const float u = view->throttlerTimeUnitInPixels();
    const double p = std::clamp(x, kMargin, std::max(kMargin, view->width() - kMargin));
    // The margin is rounded to frames separately and subtracted, so the bar's left margin maps
    // exactly to frame 0.
    const std::int64_t origin = roundFrames(u * float(kMargin));
    std::int64_t frames = roundFrames(u * float(p)) - origin;
    const bool shift = view->shiftPressed();
    const auto fps = std::int64_t(compFPS_);
    // Drops the part-second: frame 100 at 30 frames a second becomes 90. The fps test also
    // prevents a remainder by zero.
    const auto snapped = [&](std::int64_t f) { return shift || fps <= 0 ? f : f - f % fps; };

    if (view->throttlerLeftSideSelected()) {
        frames = snapped(frames);
        // The limit is applied after snapping, so a handle pushed against the other one may rest
        // off a whole second.
        if (frames >= outTime())
            frames = outTime() - 1;
        if (frames == inTime())
            return;
        inTime_ = frames;
        throttlerChanged();
        return;
    }
    if (view->throttlerRightSideSelected()) {
        frames = snapped(frames);
        if (frames <= inTime())
            frames = inTime() + 1;
        if (frames == outTime())
            return;
        outTime_ = frames;
        throttlerChanged();
        return;
    }
    // Neither handle is selected, so the whole range moves by the distance in frames between the
    // pointer and the stored grab point.
    std::int64_t d = frames - (roundFrames(u * view->helperXForThrottlerDragMe()) - origin);
    // Cuts the move at the composition's end: with 300 frames, out at 280 and a drag of 50, d
    // becomes 20. The check against frame 0 follows and has the last word.
    if (double(outTime() + d) > compTime_ * double(compFPS_))
        d = std::int64_t(std::trunc(double(compFPS_) * compTime_ - double(outTime())));
    if (inTime() + d < 0)
        d = -inTime();
    if (d == 0)
        return;
    // Less than a second leaves the range and the grab point alone, so the next call measures from
    // the same place: at 30 frames a second, 20 frames and then 20 more count as 40 and move the
    // range by 30.
    if (!shift && std::llabs(d) < fps) {
        throttlerChanged();
        return;
    }
    // The remainder takes the sign of d, so 47 becomes 30 and -47 becomes -30. Snapping only
    // shortens the move and cannot break the limits applied above.
    if (!shift && fps > 0)
        d -= d % fps;
    inTime_ += d;
    outTime_ += d;
    view->setHelperXForThrottlerDragMe(float(p));
    throttlerChanged();
}

// --- Zoom ------------------------------------------------------------------------------------------

void QVTTimelineMarkerController::zoomIn()
{
    if (const auto view = markerView_.lock()) {
        // Only the part between the margins scales: a width of 620 becomes 2 * 600 + 20 = 1220,
        // and zooming out brings it back to 620.
        view->setWidth(2.0 * (view->width() - 2 * kMargin) + 2 * kMargin);
        refreshMarker();
    }
}

void QVTTimelineMarkerController::zoomOut()
{
    if (const auto view = markerView_.lock()) {
        view->setWidth(std::max((view->width() - 2 * kMargin) * 0.5 + 2 * kMargin, view->visibleWidth()));
        refreshMarker();
    }
}

// --- Record ----------------------------------------------------------------------------------------

QVariantMap QVTTimelineMarkerController::saveData() const
{
    // The casts select QVariant's 64-bit integer constructor, as std::int64_t can be a different
    // type of the same size.
    return {{QStringLiteral("inTime"), qlonglong(inTime())}, {QStringLiteral("outTime"), qlonglong(outTime())}};
}

void QVTTimelineMarkerController::loadData(const QVariantMap& data)
{
    if (data.isEmpty())
        return;
    const QVariant in = data.value(QStringLiteral("inTime"));
    const QVariant out = data.value(QStringLiteral("outTime"));
    // Both values are checked before either is stored, so a refused record never leaves half a
    // range. Equal points, such as 30 and 30, are refused too.
    if (!kavioIsIntegerKind(in) || !kavioIsIntegerKind(out) || out.toLongLong() <= in.toLongLong()) {
        KLOG_WARN("a marker record without an in point before its out point: the range is kept");
        return;
    }
    inTime_ = in.toLongLong();
    outTime_ = out.toLongLong();
    refreshMarker();
}
