// The gallery's samples of a popover, a toast and a list row, built as the gallery builds
// them, on the test display with and without a compositing manager: each shows its text.
#include "display_test_support.h"

#include "GallerySamples.h"
#include "uikit/BaseHoverTableViewCell.h"
#include "uikit/QKPalette.h"
#include "uikit/QKPopover.h"
#include "uikit/QKToast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>

using namespace kit_display;
using testing_support::waitFor;
using namespace std::chrono_literals;

namespace {

// The bool parameter says whether a compositing manager runs, so a test body runs once with and
// once without it and must hold in both cases.
class GallerySamples : public ::testing::TestWithParam<bool>
{
protected:
    // A failed assertion here skips the test body, but TearDown still runs, so TearDown has to
    // cope with members that are still null.
    void SetUp() override
    {
        // Comes before the backdrop, so that the windows are mapped with the manager already
        // running. With false no process is started and started() stays false, which is why it is
        // checked for the composited run alone.
        compositor = std::make_unique<Compositor>(GetParam());
        if (GetParam()) {
            ASSERT_TRUE(compositor->started());
        }
        backdrop = std::make_unique<BackdropWindow>(QRect(100, 100, 600, 400));
        anchor = new QWidget(backdrop.get());
        anchor->setGeometry(200, 60, 100, 30);
        backdrop->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
        backdrop->activateWindow();
        // The result is not checked: a backdrop that is not active after 2 s does not stop the
        // test.
        waitFor([&] { return backdrop->isActiveWindow(); }, 2s);
    }
    void TearDown() override
    {
        // The popover and the toast go first, while the anchor they were shown for still exists.
        // The backdrop follows, and the manager goes last.
        QKPopover::sharedPopover().close();
        // (The completion may outlive this frame if the dismissal never comes.)
        auto dismissed = std::make_shared<bool>(false);
        QKToast::dismissWithCompletion([dismissed] { *dismissed = true; });
        EXPECT_TRUE(waitFor([&] { return *dismissed; }, 20s));
        EXPECT_TRUE(test_marks::runPosted());
        backdrop.reset();
        compositor.reset();
    }
    // Keeps the two runs from saving over each other: the toast gives gallery-toast-plain.png and
    // gallery-toast-composited.png.
    QString suffix() const { return GetParam() ? QStringLiteral("-composited") : QStringLiteral("-plain"); }

    std::unique_ptr<Compositor> compositor;
    std::unique_ptr<BackdropWindow> backdrop;
    // A child of the backdrop, which deletes it: valid from SetUp until backdrop.reset().
    QWidget *anchor = nullptr;
};

TEST_P(GallerySamples, PopoverShowsItsBodyAndText)
{
    QWidget *content = gallery::popoverContent();
    QKPopover::sharedPopover().showContentView(content, QRectF(anchor->rect()), anchor, 3);
    QKBubbleWindow *popover = QKPopover::sharedPopover().popover();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    // The content's own rectangle, not the bubble window's, so that the share of body colour is
    // measured on the content alone.
    const QRect body(content->mapToGlobal(QPoint(0, 0)), content->size());
    // (Once the body and its text show.)
    const QImage shot = screenshot(body, [&](const QImage &image) {
        // A body of 200 by 100 needs more than 10000 pixels of its colour and more than 20 near
        // white. The text's tolerance is wider because smoothed glyph edges blend into the body.
        return countNear(image, image.rect(), qk::palette::titleBar(), 8) > image.width() * image.height() / 2 &&
               countNear(image, image.rect(), Qt::white, 60) > 20;
    });
    keep(shot, QStringLiteral("gallery-popover%1").arg(suffix()));
    // screenshot() also returns the last image when its deadline passes, so the counts are
    // repeated here to report which of the two was missing.
    EXPECT_GT(countNear(shot, shot.rect(), qk::palette::titleBar(), 8), shot.width() * shot.height() / 2)
        << "the body is not the title-bar colour: " << shot.pixelColor(4, 4).name().toStdString();
    EXPECT_GT(countNear(shot, shot.rect(), Qt::white, 60), 20) << "no text on the body";
}

TEST_P(GallerySamples, ToastShowsItsText)
{
    QWidget *content = gallery::toastContent(QStringLiteral("Link copied"));
    QKToast toast;
    toast.showWithView(content, anchor, QKToast::kForever);
    // window() can be null, so it is tested before the visibility is asked for.
    ASSERT_TRUE(waitFor([&] { return toast.window() && toast.window()->isVisible(); }, 2s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toast.window()));
    // (Once the body and its text show.)
    const QImage shot = screenshot(QRect(content->mapToGlobal(QPoint(0, 0)), content->size()), [&](const QImage &image) {
        return countNear(image, image.rect(), Qt::white, 8) > image.width() * image.height() / 2 &&
               countNear(image, image.rect(), qk::palette::windowBody(), 80) > 15;
    });
    keep(shot, QStringLiteral("gallery-toast%1").arg(suffix()));
    EXPECT_GT(countNear(shot, shot.rect(), Qt::white, 8), shot.width() * shot.height() / 2) << "the body is not white";
    EXPECT_GT(countNear(shot, shot.rect(), qk::palette::windowBody(), 80), 15) << "no text on the body";
    toast.dismissWithDelay(0, {});
    // Waits for the toast's window to go before the local toast goes out of scope.
    ASSERT_TRUE(waitFor([&] { return toast.window() == nullptr; }, 2s));
}

TEST_P(GallerySamples, ListRowTextIsLightOnTheDarkList)
{
    auto *list = new QListWidget(backdrop.get());
    list->setGeometry(20, 150, 400, 2 * 36 + 2);
    list->setFrameShape(QFrame::NoFrame);
    QPalette palette = list->palette();
    // An item view fills its viewport with the Base role, so this makes the list dark.
    palette.setColor(QPalette::Base, qk::palette::windowBody());
    list->setPalette(palette);
    QList<QLabel *> labels;
    for (int i = 0; i < 2; ++i) {
        auto *item = new QListWidgetItem(list);
        // An item does not take its size from the widget set on it, so the row height is given
        // here.
        item->setSizeHint(QSize(400, 36));
        auto *cell = new BaseHoverTableViewCell;
        cell->setHoverBackgroundColor(qk::palette::titleBar());
        auto *layout = new QHBoxLayout(cell);
        labels << gallery::caption(QStringLiteral("Recording %1 (hover and select me)").arg(i + 1), cell);
        layout->addWidget(labels.back());
        list->setItemWidget(item, cell);
    }
    ClearTableRowView::install(list);
    list->show();
    ASSERT_TRUE(waitFor([&] {
        // The labels' positions and sizes are read below, so they must have been laid out first.
        return std::all_of(labels.begin(), labels.end(), [](QLabel *label) { return label->isVisible() && !label->size().isEmpty(); });
    }, 20s));
    for (QLabel *label : labels) {
        // (Once the text shows.)
        const QImage shot = screenshot(QRect(label->mapToGlobal(QPoint(0, 0)), label->size()), [&](const QImage &image) {
            return countNear(image, image.rect(), QColor(160, 160, 165), 50) > 20;
        });
        keep(shot, QStringLiteral("gallery-row%1").arg(suffix()));
        EXPECT_GT(countNear(shot, shot.rect(), QColor(160, 160, 165), 50), 20) << "the text is not light";
        // One pixel near black is enough to fail the row.
        EXPECT_EQ(countNear(shot, shot.rect(), Qt::black, 40), 0) << "black text";
    }
}

INSTANTIATE_TEST_SUITE_P(Compositor, GallerySamples, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Composited" : "Plain"; });

} // namespace
