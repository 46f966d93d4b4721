// Geometry and colour adjustments of a cue, their read-outs, and the OSC feedback they send.

#include "CueTestSupport.h"

#include "QVTOSCManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

using Setter = void (KavioVideoItem::*)(float);
using Getter = float (KavioVideoItem::*)() const;

// One row drives a setter and its getter through member pointers. The parameter name is both the
// last part of the expected OSC address and the trace shown when a row fails.
struct ScalarCase {
    const char* parameter;
    Setter set;
    Getter get;
};

// Only parameters with one fixed address and one float belong here; the scales and the crop are
// tested apart, because their addresses depend on the link and on which edges changed. A new row
// must take 0.25 unchanged and refuse NaN and both infinities, as both table loops demand.
const ScalarCase kScalars[] = {
    {"opacity", &KavioVideoItem::setOpacity, &KavioVideoItem::opacity},
    {"brightness", &KavioVideoItem::setBrightness, &KavioVideoItem::brightness},
    {"contrast", &KavioVideoItem::setContrast, &KavioVideoItem::contrast},
    {"hue", &KavioVideoItem::setHue, &KavioVideoItem::hue},
    {"saturation", &KavioVideoItem::setSaturation, &KavioVideoItem::saturation},
    {"vibrance", &KavioVideoItem::setVibrance, &KavioVideoItem::vibrance},
    {"volume", &KavioVideoItem::setVolume, &KavioVideoItem::volume},
    {"rotate", &KavioVideoItem::setGeometryRotate, &KavioVideoItem::geometryRotate},
    {"posX", &KavioVideoItem::setGeometryPosX, &KavioVideoItem::geometryPosX},
    {"posY", &KavioVideoItem::setGeometryPosY, &KavioVideoItem::geometryPosY},
};

TEST(KavioVideoItemAdjustments, EachSetterSendsOneFloatToItsIndexAddressAndMarksTheProject)
{
    for (const ScalarCase& c : kScalars) {
        SCOPED_TRACE(c.parameter);
        // A fresh cue for each row keeps the counts absolute: one message and one unsaved change,
        // whatever the rows before it did.
        CueUnderTest t(3);
        t.cue->setCueID("a1");  // value feedback still goes under the index
        // Empties the record after the set-up, so that the single message counted below can only
        // be the setter's.
        t.osc.clear();
        (t.cue.get()->*c.set)(0.25f);
        EXPECT_FLOAT_EQ((t.cue.get()->*c.get)(), 0.25f);
        ASSERT_EQ(t.osc.sent.size(), 1u);
        EXPECT_EQ(t.osc.sent[0].address, QStringLiteral("/kavio/3/") + c.parameter);
        ASSERT_EQ(t.osc.sent[0].values.size(), 1u);
        EXPECT_EQ(t.osc.sent[0].values[0].first, QVTOSCValueTypeFloat);
        EXPECT_FLOAT_EQ(t.osc.sent[0].values[0].second.toFloat(), 0.25f);
        EXPECT_EQ(t.controller->unsavedChangesCount, 1);
    }
}

TEST(KavioVideoItemAdjustments, AMovedCueSendsUnderItsNewIndex)
{
    CueUnderTest t(3);
    t.cue->setIndex(5);
    // The address is built from the index at the time of sending, so a cue made at 3 and moved to
    // 5 reports its opacity under 5.
    t.cue->setOpacity(0.5f);
    // The move itself reports the name at the new index.
    EXPECT_EQ(t.osc.addresses(), (QStringList{"/kavio/5/cueName", "/kavio/5/opacity"}));
}

TEST(KavioVideoItemAdjustments, ASkipFlagSuppressesExactlyOneEcho)
{
    CueUnderTest t(3);
    // The flag is used up by the next set. 0.4 is stored and counts as an unsaved change but is
    // not sent; 0.6 then finds the flag down and goes out.
    t.cue->setOpacityFeedbackShouldSkip(true);
    t.cue->setOpacity(0.4f);
    EXPECT_TRUE(t.osc.sent.empty());
    EXPECT_FALSE(t.cue->opacityFeedbackShouldSkip());
    EXPECT_FLOAT_EQ(t.cue->opacity(), 0.4f);
    EXPECT_EQ(t.controller->unsavedChangesCount, 1);
    t.cue->setOpacity(0.6f);
    EXPECT_EQ(t.osc.addresses(), QStringList{"/kavio/3/opacity"});

    t.osc.clear();
    // Linked scales share one skip flag as well as one address. The horizontal set uses it up, so
    // the one message recorded comes from the vertical set.
    t.cue->setScaleFeedbackShouldSkip(true);
    t.cue->setGeometryScaleH(0.1f);
    t.cue->setGeometryScaleV(0.1f);
    EXPECT_EQ(t.osc.addresses(), QStringList{"/kavio/3/scale"});
}

TEST(KavioVideoItemAdjustments, LinkedScalesShareOneAddressCarryingTheHorizontalScale)
{
    CueUnderTest t(3);
    t.cue->setGeometryScaleH(0.5f);
    // While linked, a vertical set still reports the horizontal scale: the second message carries
    // 0.5, not the -0.25 just stored.
    t.cue->setGeometryScaleV(-0.25f);
    ASSERT_EQ(t.osc.sent.size(), 2u);
    EXPECT_EQ(t.osc.addresses(), (QStringList{"/kavio/3/scale", "/kavio/3/scale"}));
    EXPECT_FLOAT_EQ(t.osc.sent[1].values[0].second.toFloat(), 0.5f);
    EXPECT_FLOAT_EQ(t.cue->geometryScaleH(), 0.5f);  // neither setter moves the other scale
    EXPECT_FLOAT_EQ(t.cue->geometryScaleV(), -0.25f);

    t.osc.clear();
    // Once unlinked, each setter reports its own scale under its own address, so the second
    // message now carries the vertical 0.3.
    t.cue->setGeometryScaleLink(false);
    t.cue->setGeometryScaleH(0.2f);
    t.cue->setGeometryScaleV(0.3f);
    EXPECT_EQ(t.osc.addresses(), (QStringList{"/kavio/3/scaleH", "/kavio/3/scaleV"}));
    EXPECT_FLOAT_EQ(t.osc.sent[1].values[0].second.toFloat(), 0.3f);
}

TEST(KavioVideoItemAdjustments, CropSendsChangedEdgesLeftRightTopBottom)
{
    CueUnderTest t(3);
    // The braces hold top, right, bottom, left, while the messages go out left, right, top,
    // bottom. The first message therefore carries the last number, 0.4. All four edges count as
    // one unsaved change.
    t.cue->setGeometryCrop({0.1f, 0.2f, 0.3f, 0.4f});
    EXPECT_EQ(t.osc.addresses(), (QStringList{"/kavio/3/cropLeft", "/kavio/3/cropRight", "/kavio/3/cropTop",
                                              "/kavio/3/cropBottom"}));
    EXPECT_FLOAT_EQ(t.osc.sent[0].values[0].second.toFloat(), 0.4f);
    EXPECT_EQ(t.controller->unsavedChangesCount, 1);

    // The same crop again: nothing to send, but the project is still marked.
    t.osc.clear();
    t.cue->setGeometryCrop({0.1f, 0.2f, 0.3f, 0.4f});
    EXPECT_TRUE(t.osc.sent.empty());
    EXPECT_EQ(t.controller->unsavedChangesCount, 2);

    // A skipped edge only clears its flag; an unchanged edge keeps its flag.
    t.cue->setCropTopFeedbackShouldSkip(true);
    t.cue->setCropBottomFeedbackShouldSkip(true);
    // Against the crop before it, top goes from 0.1 to 0.5 and left from 0.4 to 0, while right and
    // bottom stay. Top uses up its flag in silence, left is sent, and bottom never gets as far as
    // its flag.
    t.cue->setGeometryCrop({0.5f, 0.2f, 0.3f, 0.0f});
    EXPECT_EQ(t.osc.addresses(), QStringList{"/kavio/3/cropLeft"});
    EXPECT_FALSE(t.cue->cropTopFeedbackShouldSkip());
    EXPECT_TRUE(t.cue->cropBottomFeedbackShouldSkip());
    // Skipping holds back only the message; the new top edge is stored all the same.
    EXPECT_FLOAT_EQ(t.cue->geometryCrop().top, 0.5f);
}

TEST(KavioVideoItemAdjustments, NonFiniteValuesAreRefusedAndNothingIsSent)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const ScalarCase& c : kScalars) {
        SCOPED_TRACE(c.parameter);
        CueUnderTest t(3);
        // Read from the untouched cue, because the defaults differ between parameters. The
        // comparison below is exact, since a refused value must leave the old one as it was.
        const float before = (t.cue.get()->*c.get)();
        for (float v : bad)
            (t.cue.get()->*c.set)(v);
        EXPECT_EQ((t.cue.get()->*c.get)(), before);
        EXPECT_TRUE(t.osc.sent.empty());
        EXPECT_EQ(t.controller->unsavedChangesCount, 0);
    }
    CueUnderTest t(3);
    t.cue->setGeometryScaleH(bad[0]);
    // One infinite edge refuses the whole crop: the finite top of 0.2 is not taken either, and top
    // stays at 0.
    t.cue->setGeometryCrop({0.2f, bad[1], 0.0f, 0.0f});
    t.cue->setFadeOpacity(bad[0]);
    EXPECT_EQ(t.cue->geometryScaleH(), 0.0f);
    EXPECT_EQ(t.cue->geometryCrop().top, 0.0f);
    EXPECT_EQ(t.cue->fadeOpacity(), 1.0f);
    EXPECT_TRUE(t.osc.sent.empty());
}

TEST(KavioVideoItemAdjustments, OpacityAndFadesStayWithinZeroToOneAndVolumeAtZeroOrAbove)
{
    CueUnderTest t(3);
    t.cue->setOpacity(1.5f);
    EXPECT_FLOAT_EQ(t.cue->opacity(), 1.0f);
    // Feedback carries the value as stored, after clamping, so a client that asked for 1.5 is told
    // 1.0.
    EXPECT_FLOAT_EQ(t.osc.sent.back().values[0].second.toFloat(), 1.0f);
    t.cue->setOpacity(-0.5f);
    EXPECT_FLOAT_EQ(t.cue->opacity(), 0.0f);
    t.cue->setVolume(-2.0f);
    EXPECT_FLOAT_EQ(t.cue->volume(), 0.0f);
    t.cue->setVolume(2.5f);  // loudness normalisation may raise the gain above unity
    EXPECT_FLOAT_EQ(t.cue->volume(), 2.5f);
    // The fades are clamped at both ends like opacity: 3.0 becomes 1.0 and -1.0 becomes 0.0.
    t.cue->setFadeOpacity(3.0f);
    t.cue->setAudioFade(-1.0f);
    EXPECT_FLOAT_EQ(t.cue->fadeOpacity(), 1.0f);
    EXPECT_FLOAT_EQ(t.cue->audioFade(), 0.0f);
}

TEST(KavioVideoItemReadOuts, ScaleAsPercentTruncates)
{
    // The percentage is (1 + scale) x 100 with the fraction cut off. A scale of -0.255 gives 74.5
    // and reads 74, where rounding would give 75; -1 is the zero size and 1 the double size.
    const std::pair<float, long> cases[] = {{-0.255f, 74}, {0.0f, 100}, {-1.0f, 0}, {1.0f, 200}};
    CueUnderTest t(3);
    for (const auto& [scale, percent] : cases) {
        t.cue->setGeometryScaleH(scale);
        t.cue->setGeometryScaleV(scale);
        EXPECT_EQ(t.cue->geometryScaleHAsPercent(), percent) << scale;
        EXPECT_EQ(t.cue->geometryScaleVAsPercent(), percent) << scale;
    }
}

TEST(KavioVideoItemReadOuts, CropAndPositionInPixelsAt1920x1080)
{
    struct Case {
        KavioGeometryCrop crop;
        long left, right, top, bottom;
    };
    // Each crop fraction takes that share of half the picture, and top is measured upwards from
    // the bottom. In the first row left is 1920 x 0.75 / 2 = 720, right 1920 x (1 - 0.5 / 2) =
    // 1440, top 1080 x (1 - 0.25 / 2) = 945, and bottom 1080 x 0.125 / 2 = 67.5, cut to 67. In the
    // second row right and top fall just short of 1728 and 1026, as 0.2 and 0.1 are not exact in a
    // float, and truncating shows 1727 and 1025.
    const Case cases[] = {
        {{0.25f, 0.5f, 0.125f, 0.75f}, 720, 1440, 945, 67},
        {{0.1f, 0.2f, 0.0f, 0.0f}, 0, 1727, 1025, 0},
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0, 1920, 1080, 0},
    };
    CueUnderTest t(3);
    for (const Case& c : cases) {
        t.cue->setGeometryCrop(c.crop);
        EXPECT_EQ(t.cue->geometryCropLeftAsPixels(), c.left);
        EXPECT_EQ(t.cue->geometryCropRightAsPixels(), c.right);
        EXPECT_EQ(t.cue->geometryCropTopAsPixels(), c.top);
        EXPECT_EQ(t.cue->geometryCropBottomAsPixels(), c.bottom);
    }
    // A position is a signed fraction of the full side, not of half of it: 0.5 x 1920 = 960 and
    // -0.1 x 1080 = -108.
    t.cue->setGeometryPosX(0.5f);
    t.cue->setGeometryPosY(-0.1f);
    EXPECT_EQ(t.cue->geometryPosXAsPixels(), 960);
    EXPECT_EQ(t.cue->geometryPosYAsPixels(), -108);

    // The render size is read afresh, truncated; a zero size (or no controller) gives 0.
    t.controller->size = QSizeF(1280.9, 720.9);
    EXPECT_EQ(t.cue->geometryPosXAsPixels(), 640);
    t.controller->size = QSizeF(0, 0);
    // Every edge is above zero here and posX is still 0.5, so the zeros below come from the render
    // size alone.
    t.cue->setGeometryCrop({0.25f, 0.5f, 0.125f, 0.75f});
    for (long v : {t.cue->geometryCropLeftAsPixels(), t.cue->geometryCropRightAsPixels(),
                   t.cue->geometryCropTopAsPixels(), t.cue->geometryCropBottomAsPixels(),
                   t.cue->geometryPosXAsPixels()})
        EXPECT_EQ(v, 0);
    t.cue->setManager({});
    EXPECT_EQ(t.cue->geometryCropRightAsPixels(), 0);
}

TEST(KavioVideoItemReadOuts, VolumeAsDecibels)
{
    CueUnderTest t(3);
    // Decibels are 20 x log10(volume), so half the volume is about -6.02 and unity is 0.
    t.cue->setVolume(0.5f);
    EXPECT_NEAR(t.cue->volumeAsDecibels(), -6.0206f, 1e-3f);
    t.cue->setVolume(1.0f);
    EXPECT_FLOAT_EQ(t.cue->volumeAsDecibels(), 0.0f);
    t.cue->setVolume(0.0f);
    // Silence reads as minus infinity, not as some lowest figure, so whoever displays the value
    // has to cope with it.
    EXPECT_TRUE(std::isinf(t.cue->volumeAsDecibels()) && t.cue->volumeAsDecibels() < 0);
}

TEST(KavioVideoItemFeedback, ResendSendsEverythingInOrderWithoutMarkingTheProject)
{
    CueUnderTest t(3);
    t.cue->setCueName("Intro");
    // A resend does not heed this flag: opacity is still in the expected list.
    t.cue->setOpacityFeedbackShouldSkip(true);
    t.cue->setCropTopFeedbackShouldSkip(true);
    t.cue->setGeometryScaleLink(false);
    t.osc.clear();
    // The set-up went through setters too, so both records are reset; the zero checked at the end
    // then speaks for the resend alone.
    t.controller->unsavedChangesCount = 0;

    t.cue->sendOSCFeedback();
    // The comparison covers order and completeness, so an address added to the resend must be
    // added here at its place. No crop edge is among them, which is why the crop top flag is still
    // up afterwards.
    const QStringList expected{"/kavio/3/playbackSpeed", "/kavio/3/volume",   "/kavio/3/opacity",
                               "/kavio/3/brightness",    "/kavio/3/contrast", "/kavio/3/hue",
                               "/kavio/3/saturation",    "/kavio/3/vibrance", "/kavio/3/scaleH",
                               "/kavio/3/posX",          "/kavio/3/posY",
                               // The row's toggles, each its state as an integer.
                               "/kavio/3/toggleAudio", "/kavio/3/toggleFadeIn", "/kavio/3/toggleFadeOut",
                               "/kavio/3/toggleTransition", "/kavio/3/togglePauseAtBeginning",
                               "/kavio/3/togglePauseAtEnd", "/kavio/3/toggleLoop", "/kavio/3/toggleGoto",
                               "/kavio/3/cueName"};
    EXPECT_EQ(t.osc.addresses(), expected);
    ASSERT_EQ(t.osc.sent[0].values.size(), 1u);
    EXPECT_EQ(t.osc.sent[0].values[0].first, QVTOSCValueTypeInteger);
    // An untouched cue's speed goes out as the integer 100, unlike the float adjustments.
    EXPECT_EQ(t.osc.sent[0].values[0].second.toLongLong(), 100);
    EXPECT_EQ(t.osc.sent.back().values[0].first, QVTOSCValueTypeString);
    EXPECT_EQ(t.osc.sent.back().values[0].second.toString(), "Intro");
    EXPECT_EQ(t.controller->unsavedChangesCount, 0);
    // The processing mark must be down again once the call has returned.
    EXPECT_FALSE(t.cue->isProcessingOSCFeedbacks());
    EXPECT_TRUE(t.cue->cropTopFeedbackShouldSkip());
}

TEST(KavioVideoItemFeedback, ResendWithLinkedScalesUsesTheSharedAddress)
{
    CueUnderTest t(7);
    // The link is left as a new cue has it, which is linked.
    t.cue->sendOSCFeedback();
    EXPECT_TRUE(t.osc.addresses().contains("/kavio/7/scale"));
    EXPECT_FALSE(t.osc.addresses().contains("/kavio/7/scaleH"));
}

// Collects what an OSC input receives. Declared before the kit objects, so that it outlives
// their receiving threads.
struct ReceivedOSC {
    // Guards the messages, which the receiving thread appends to while the test thread searches
    // them.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<QVariantMap> messages;

    void observe(QVTOSCManager& manager)
    {
        manager.oscKitNotificationCenter().addObserver(this, kQVTOSCReceivedNotification, nullptr,
                                                       [this](const Notification& n) {
                                                           std::lock_guard lock(mutex);
                                                           messages.push_back(n.userInfo);
                                                           arrived.notify_all();
                                                       });
    }
    // The type code of the first argument sent to `address`, waiting up to ten seconds; 0 when
    // nothing came.
    int waitForTypeAt(const QString& address)
    {
        std::unique_lock lock(mutex);
        int type = 0;
        // The condition is tested before the first sleep and searches everything received so far.
        // A message that came early is therefore not missed, and the waits may be made in any
        // order.
        arrived.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& info : messages)
                if (info.value(kQVTOSCAddressKey) == address)
                    type = info.value("0").toMap().value(kQVTOSCTypeKey).toInt();
            // Zero stands for nothing found, so this works only for types whose code is not zero.
            return type != 0;
        });
        return type;
    }
};

// The real OSC kit on 127.0.0.1: what the cue sends arrives with the argument types the clients
// rely on (float values, integer speed, string name).
TEST(KavioVideoItemFeedback, ReachesAnOSCClientWithItsTypes)
{
    ReceivedOSC received;
    QVTOSCManager client(nullptr);
    // The input is opened with port 0 and its actual port is asked for afterwards, so it must
    // exist before the output that aims at it.
    ASSERT_TRUE(client.createInputWithName("client", 0));
    received.observe(client);
    QVTOSCManager kit(nullptr);
    ASSERT_TRUE(kit.createOutputWithName("target", "127.0.0.1", client.portOfInputWithName("client")));

    // The cue's sender holds the kit by reference; the kit is declared first and so is destroyed
    // after the cue.
    KavioVideoItem cue([&kit](const QVTOSCMessage& m) { kit.sendOSCMessage(m); });
    cue.setIndex(4);
    cue.setCueName("Finale");
    cue.sendOSCFeedback();
    EXPECT_EQ(received.waitForTypeAt("/kavio/0/opacity"), QVTOSCValueTypeFloat);
    EXPECT_EQ(received.waitForTypeAt("/kavio/4/cueName"), QVTOSCValueTypeString);
    EXPECT_EQ(received.waitForTypeAt("/kavio/4/playbackSpeed"), QVTOSCValueTypeInteger);
}

}  // namespace
