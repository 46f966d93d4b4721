// Every inspector section laid out in the right panel at its width, for one cue and for a mixed
// selection: each visible control inside its section and inside the panel's viewport, none over
// another. A picture of each section is kept in the build folder for a look.

#include "InspectorTestSupport.h"
#include "ViewsTestSupport.h"

#include "Views/KavioScrollView.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using InspectorTest::Fixture;

namespace {

QString describe(const QWidget* widget)
{
    const auto* label = qobject_cast<const QLabel*>(widget);
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()),
                                          label ? label->text() : widget->toolTip());
}

// Fails for each visible control of `section` that leaves the section or the viewport's width,
// or lies over a sibling. Controls are the widgets that hold no visible widget: the boxes the
// refresh moves may reach past the section where they hold nothing.
void expectLaidOutInside(QWidget* section, int viewportWidth, const QString& name)
{
    SCOPED_TRACE(name.toStdString());
    EXPECT_LE(section->width(), viewportWidth);
    const QRect inside(0, 0, std::min(section->width(), viewportWidth), section->height());
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (QWidget* child : section->findChildren<QWidget*>()) {
        const auto children = child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        const bool box = std::any_of(children.begin(), children.end(), [section](QWidget* w) { return w->isVisibleTo(section); });
        if (!child->isVisibleTo(section) || box)
            continue;
        const QRect rect(child->mapTo(section, QPoint(0, 0)), child->size());
        EXPECT_TRUE(inside.contains(rect)) << describe(child).toStdString() << " at " << rect.x() << "," << rect.y()
                                           << " " << rect.width() << "x" << rect.height() << " outside "
                                           << inside.width() << "x" << inside.height();
        placed.emplace_back(child, rect);
    }
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const auto& [a, ra] = placed[i];
            const auto& [b, rb] = placed[j];
            if (a->parentWidget() == b->parentWidget()) {
                EXPECT_FALSE(ra.intersects(rb)) << describe(a).toStdString() << " over " << describe(b).toStdString();
            }
        }
}

TEST(KavioInspectorLayout, EverySectionFitsThePanelForOneCueAndMixed)
{
    Fixture f;
    ViewsTest::darkPanel(f.window);
    f.setRenderSize({1920, 1080});
    const auto movie = f.add(f.captionedMovie());
    const auto still = f.add(f.still(QStringLiteral("still.png")));
    ASSERT_TRUE(movie && still);
    still->setGeometryCrop({0.1f, 0.2f, 0, 0});
    movie->setVolume(0.8f);
    f.controller->rearrangeItemsWithAnimation(false);
    const auto& o = f.o();
    const std::pair<QWidget*, const char*> sections[] = {
        {o.thumbnailView, "thumbnail"},      {o.mediaInfoView, "media-info"}, {o.infoView, "general"},
        {o.subtitlesView, "captions"},       {o.sourceView, "source"},        {o.geometryView, "geometry"},
        {o.colorControlsView, "color"},      {o.audioOutputView, "audio"},    {o.transitionView, "transition"},
    };
    for (const auto& [cues, suffix] : {std::pair{KavioVideoItemList{movie}, "one"}, std::pair{KavioVideoItemList{still}, "still"},
                                       std::pair{KavioVideoItemList{movie, still}, "mixed"}}) {
        f.select(cues);
        f.panel->pullCurrentItemData();
        const int viewport = o.scrollView->viewport()->width();
        int shown = 0;
        for (const auto& [view, name] : sections) {
            if (!view->isVisibleTo(&f.window))
                continue;
            ++shown;
            o.scrollView->ensureWidgetVisible(view, 0, 0);
            expectLaidOutInside(view, viewport, QStringLiteral("%1 %2").arg(QString::fromUtf8(name), QString::fromUtf8(suffix)));
            ViewsTest::saveScreenshot(f.window, QStringLiteral("layout_inspector_%1_%2").arg(QString::fromUtf8(name), QString::fromUtf8(suffix)));
        }
        EXPECT_GE(shown, 5) << suffix;
    }
}

// The live sections: a camera's source, a web page's and a window's.
TEST(KavioInspectorLayout, LiveSectionsFitThePanel)
{
    Fixture f;
    ViewsTest::darkPanel(f.window);
    const auto camera = f.addLive(KavioMediaTypeCamera, QStringLiteral("c1"), QStringLiteral("USB Camera"));
    const auto page = f.addLive(KavioMediaTypeBrowser, QStringLiteral("p1"), QStringLiteral("http://127.0.0.1:9/stage"));
    const auto window = f.addLive(KavioMediaTypeWindow, QStringLiteral("w1"), QStringLiteral("Titler / Lower Third"));
    f.controller->rearrangeItemsWithAnimation(false);
    const auto& o = f.o();
    const std::tuple<KavioVideoItemList, QWidget*, const char*> shots[] = {
        {{camera}, o.sourceView, "source_camera"},
        {{page}, o.browserSourceView, "browser"},
        {{window}, o.windowSourceView, "window"},
    };
    for (const auto& [cues, view, name] : shots) {
        f.select(cues);
        ASSERT_TRUE(view->isVisibleTo(&f.window)) << name;
        o.scrollView->ensureWidgetVisible(view, 0, 0);
        expectLaidOutInside(view, o.scrollView->viewport()->width(), QString::fromUtf8(name));
        ViewsTest::saveScreenshot(f.window, QStringLiteral("layout_inspector_%1").arg(QString::fromUtf8(name)));
    }
}

}  // namespace
