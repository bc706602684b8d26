/*
 * Lays slices out as a row of touching cells, paints them, and lets the mouse select or reorder
 * them. dataArray is the model; reloadTrack derives m_cells from it, one per slice in the same
 * order, and has to run after the slices or the zoom change, because painting and hit testing read
 * the cells. Thumbnails arrive through callbacks that fill a cell and repaint it. A press
 * remembers a cell, then becomes either a click on release or a drag, whose drop rewrites
 * dataArray and rebuilds the row.
 */
#include "editor/EditorVideoTrackView.h"

#include "platform/media/MediaThumbnailer.h"
#include "uikit/QKColor.h"
#include "uikit/QKKitSettings.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUuid>

#include <cmath>

namespace {
const QSize kDefaultItemSize(58, 58);
constexpr int kCellInset = 1;
constexpr double kCornerRadius = 4;
constexpr int kSelectedBorder = 3;
} // namespace

// One cell: its slice, place, and thumbnail strip. Thumbnails are asked for with the
// cell as the requester, so a cell that is gone gets nothing.
struct EditorVideoTrackView::Cell : QObject
{
    QKMovieSlice slice;
    QRectF rect;
    bool video = true;
    // Sized once at layout and filled by position; a null image marks a thumbnail that has not
    // arrived.
    std::vector<QImage> thumbnails;
};

EditorVideoTrackView::EditorVideoTrackView(QWidget *parent) : BaseView(parent)
{
    setAcceptDrops(true);
    setAutoFillBackground(false);
    setMinimumHeight(kCellHeight);
    // A fresh token for each view lets acceptsDrop tell this row's drags from those of another
    // row.
    m_dragToken = QUuid::createUuid().toByteArray(QUuid::Id128);
}

// Defined here because destroying the unique_ptrs needs the complete Cell type, which the header
// only declares.
EditorVideoTrackView::~EditorVideoTrackView() = default;

void EditorVideoTrackView::setFitItemSize(QSize size)
{
    // Painting uses the new size at once, but the number of thumbnails changes only at the next
    // reloadTrack.
    m_fitItemSize = size.isValid() && size.width() > 0 && size.height() > 0 ? size : kDefaultItemSize;
}

void EditorVideoTrackView::reloadTrack()
{
    // Pending requests hold raw cell pointers, so they are cancelled before the cells are
    // destroyed.
    for (const auto &cell : m_cells)
        MediaThumbnailer::shared()->cancel(cell.get());
    m_cells.clear();
    double x = 0;
    for (const QKMovieSlice &slice : dataArray) {
        auto cell = std::make_unique<Cell>();
        cell->slice = slice;
        // 2.5 s at 50 points per second is 125 points. A slice without length keeps a cell of
        // width 0, so cell and slice indices stay equal.
        const double width = std::max(0.0, slice.timeRangeDuration().seconds() * valueSpacing);
        cell->rect = QRectF(x, 0, width, kCellHeight);
        x += width;
        cell->video = slice.isVideo();
        if (cell->video && width > 0) {
            // Rounded up so the strip covers the whole cell: 125 / 58 gives 3 thumbnails, and
            // painting clips the last. The step is then 2500 / 3 = 833 ms with a tolerance of 416
            // ms, so the pictures are taken 0, 833 and 1666 ms into the range.
            const int count = int(std::ceil(width / m_fitItemSize.width()));
            cell->thumbnails.resize(size_t(count));
            // Evenly over the slice's range, in whole milliseconds.
            const int64_t stepMs = int64_t(slice.timeRangeDuration().seconds() / count * 1000);
            const MediaTime step(stepMs, 1000), tolerance(int64_t(stepMs * 0.5), 1000);
            MediaTime at = slice.timeRangeStart();
            for (int i = 0; i < count; ++i, at += step) {
                // Moving the unique_ptr into m_cells below leaves the cell at the same address, so
                // this pointer stays good for as long as the cell lives. The vector is not resized
                // after this, which keeps `i` valid.
                Cell *target = cell.get();
                MediaThumbnailer::shared()->request(target, slice.asset(), at, tolerance, m_fitItemSize,
                                                    [this, target, i](const QImage &image) {
                                                        target->thumbnails[size_t(i)] = image;
                                                        update(target->rect.toAlignedRect());
                                                    });
            }
        }
        m_cells.push_back(std::move(cell));
    }
    setMinimumWidth(int(std::ceil(x)));
    update();
}

QRectF EditorVideoTrackView::cellRect(int index) const
{
    return index >= 0 && index < cellCount() ? m_cells[size_t(index)]->rect : QRectF();
}

int EditorVideoTrackView::thumbnailCount(int index) const
{
    return index >= 0 && index < cellCount() ? int(m_cells[size_t(index)]->thumbnails.size()) : 0;
}

int EditorVideoTrackView::thumbnailsLoaded(int index) const
{
    if (index < 0 || index >= cellCount())
        return 0;
    int loaded = 0;
    for (const QImage &image : m_cells[size_t(index)]->thumbnails)
        loaded += image.isNull() ? 0 : 1;
    return loaded;
}

int EditorVideoTrackView::cellAt(QPointF point) const
{
    // QRectF counts its edges as inside, so a point on the edge shared by two cells belongs to the
    // left one. A cell of width 0 contains no point and cannot be clicked.
    for (int i = 0; i < cellCount(); ++i)
        if (m_cells[size_t(i)]->rect.contains(point))
            return i;
    return -1;
}

int EditorVideoTrackView::dropIndexForX(double x) const
{
    if (m_cells.empty())
        return -1;
    // With cells 0 to 100 and 100 to 150, x = 100 gives index 1, x = -5 gives 0 and x = 400 gives
    // 1. Only an empty row answers -1.
    for (int i = 0; i < cellCount(); ++i)
        if (x < m_cells[size_t(i)]->rect.right())
            return i;
    return cellCount() - 1;
}

void EditorVideoTrackView::toggleSelection(int index)
{
    // Brings the flags in step with the slices, since the list may be shorter; new flags are
    // false.
    selectionArray.resize(dataArray.size(), false);
    // Read before the flags are cleared, so a click on the selected cell leaves nothing selected.
    // At most one flag is set afterwards.
    const bool old = selectionArray[index];
    for (qsizetype i = 0; i < selectionArray.size(); ++i)
        selectionArray[i] = false;
    selectionArray[index] = !old;
    update();
    if (selectionChangedBlock)
        selectionChangedBlock(selectionArray);
}

// Changes dataArray only; the cells stay stale until reloadTrack, which dropEvent calls.
void EditorVideoTrackView::moveImageFromIndex(int from, int to)
{
    if (from < 0 || from >= dataArray.size())
        return;
    // Taken out first, so `to` is the final index: A B C D with 0 to 2 becomes B C D, then B C A
    // D.
    const QKMovieSlice slice = dataArray.takeAt(from);
    if (to < 0)
        to = 0;
    if (to <= dataArray.size())
        dataArray.insert(to, slice);
    else
        dataArray.append(slice);
}

// The caller owns the returned data. Each call needs a matching endDrag, or the row goes on
// accepting drops that carry its token.
QMimeData *EditorVideoTrackView::beginDrag(int index)
{
    m_draggedCell = index;
    auto *data = new QMimeData;
    // Only this row's token and the cell's place: no file path leaves the editor.
    data->setData(kMimeType, m_dragToken + ' ' + QByteArray::number(index));
    return data;
}

void EditorVideoTrackView::endDrag()
{
    m_draggedCell = -1;
}

bool EditorVideoTrackView::acceptsDrop(const QMimeData *data) const
{
    // The leading check refuses data left over from a drag that has ended, even though its token
    // still matches.
    return m_draggedCell >= 0 && data && data->hasFormat(kMimeType)
           && data->data(kMimeType).startsWith(m_dragToken + ' ');
}

void EditorVideoTrackView::mousePressEvent(QMouseEvent *event)
{
    // Any other button forgets the remembered cell, which also cancels a pending click.
    m_pressedCell = event->button() == Qt::LeftButton ? cellAt(event->position()) : -1;
    m_pressPosition = event->position();
    event->accept();
}

void EditorVideoTrackView::mouseMoveEvent(QMouseEvent *event)
{
    // A small movement stays a click; the drag starts only past the platform's distance.
    if (m_pressedCell < 0 || !(event->buttons() & Qt::LeftButton)
        || (event->position() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    const int index = m_pressedCell;
    // Cleared before the drag so that a later release does not also toggle the selection.
    m_pressedCell = -1;
    auto *drag = new QDrag(this);
    drag->setMimeData(beginDrag(index));
    // A music cell, or one whose first thumbnail is not loaded, is dragged without a picture.
    if (!m_cells[size_t(index)]->thumbnails.empty() && !m_cells[size_t(index)]->thumbnails.front().isNull())
        drag->setPixmap(QPixmap::fromImage(m_cells[size_t(index)]->thumbnails.front()));
    // exec() blocks until the drag ends, and dropEvent runs inside it and rebuilds m_cells. No
    // cell pointer may be kept across this call.
    drag->exec(Qt::MoveAction);
    endDrag();
}

void EditorVideoTrackView::mouseReleaseEvent(QMouseEvent *event)
{
    // A click counts only when pressed and released over the same cell.
    if (event->button() == Qt::LeftButton && m_pressedCell >= 0 && cellAt(event->position()) == m_pressedCell)
        toggleSelection(m_pressedCell);
    m_pressedCell = -1;
    event->accept();
}

void EditorVideoTrackView::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsDrop(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void EditorVideoTrackView::dragMoveEvent(QDragMoveEvent *event)
{
    if (acceptsDrop(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void EditorVideoTrackView::dropEvent(QDropEvent *event)
{
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    // Still set here, because endDrag runs only after exec() returns. The target is worked out
    // from the old layout, before the slice moves.
    const int from = m_draggedCell;
    const int to = dropIndexForX(event->position().x());
    event->setDropAction(Qt::MoveAction);
    event->accept();
    moveImageFromIndex(from, to);
    // The editor pushes the new order with every flag cleared; the row shows the same.
    selectionArray = QList<bool>(dataArray.size(), false);
    // Rebuilt before the callback, so a listener finds cells and slices in the new order.
    reloadTrack();
    if (reorderedBlock)
        reorderedBlock();
}

void EditorVideoTrackView::wheelEvent(QWheelEvent *event)
{
    // The editor's scroll area scrolls the whole time line.
    event->ignore();
}

void EditorVideoTrackView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), qk::colorWithHexString(QStringLiteral("#22222C")));
    painter.setRenderHint(QPainter::Antialiasing);
    // Loaded at the first paint and then shared by every view of this class.
    static const QPixmap music = QKKitSettings::imageNamed(QStringLiteral("vedio-edit_icon_music_s"));
    for (int i = 0; i < cellCount(); ++i) {
        const Cell &cell = *m_cells[size_t(i)];
        // One point off each side leaves a gap of two points between neighbours, and a cell of two
        // points or less is not drawn.
        const QRectF box = cell.rect.adjusted(kCellInset, kCellInset, -kCellInset, -kCellInset);
        if (box.width() <= 0)
            continue;
        QPainterPath clip;
        clip.addRoundedRect(box, kCornerRadius, kCornerRadius);
        // The clip trims the last thumbnail and the corners. It is undone before the selection
        // border is drawn.
        painter.save();
        painter.setClipPath(clip);
        painter.fillRect(box, qk::colorWithHexString(QStringLiteral("#00001A")));
        if (!cell.video) {
            painter.fillRect(box, QColor(255, 255, 255, 26));
            if (!music.isNull()) {
                const QSizeF size = QSizeF(music.size()).scaled(box.size(), Qt::KeepAspectRatio);
                painter.drawPixmap(QRectF(box.center() - QPointF(size.width(), size.height()) / 2, size), music,
                                   music.rect());
            }
        } else {
            for (size_t t = 0; t < cell.thumbnails.size(); ++t) {
                const QImage &image = cell.thumbnails[t];
                // Slots are spaced by the fit size, as in reloadTrack's count: slot 2 starts 116
                // points from the box's left edge at the default size.
                const QRectF slot(box.left() + double(m_fitItemSize.width()) * double(t), box.top(),
                                  m_fitItemSize.width(), m_fitItemSize.height());
                if (image.isNull())
                    continue;
                const QSizeF fitted = QSizeF(image.size()).scaled(slot.size(), Qt::KeepAspectRatio);
                painter.drawImage(QRectF(slot.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted), image);
            }
        }
        painter.restore();
        // The flags may be fewer than the cells; a missing one counts as not selected.
        if (i < selectionArray.size() && selectionArray[i]) {
            QPen pen(qk::colorWithHexString(QStringLiteral("#009BF5")), kSelectedBorder);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so moving the path in by 1.5 keeps the 3-point border
            // inside the box.
            painter.drawRoundedRect(box.adjusted(kSelectedBorder / 2.0, kSelectedBorder / 2.0, -kSelectedBorder / 2.0,
                                                 -kSelectedBorder / 2.0),
                                    kCornerRadius, kCornerRadius);
        }
    }
}
