#pragma once

#include "editor/QKMovieSlice.h"
#include "uikit/BaseView.h"

#include <QImage>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QMimeData;

// The row of slice cells under the ruler: each slice a cell as wide as its duration at
// the current zoom (cells touch, so x on the row is time), filled with thumbnails from
// the slice's own range, or a music picture for a slice without pictures. A click toggles
// the selection of one cell; dragging a cell within the row moves the slice.
class EditorVideoTrackView : public BaseView
{
    Q_OBJECT
public:
    static constexpr int kCellHeight = 60;
    static inline const QString kMimeType = QStringLiteral("application/x-movira-slice");

    explicit EditorVideoTrackView(QWidget *parent = nullptr);
    ~EditorVideoTrackView() override;

    QKMovieSliceList dataArray;
    QList<bool> selectionArray;
    double valueSpacing = 50; // points per second
    std::function<void(const QList<bool> &)> selectionChangedBlock;
    std::function<void()> reorderedBlock;

    // The thumbnail size; zero or invalid sizes count as 58 x 58.
    void setFitItemSize(QSize size);
    QSize fitItemSize() const { return m_fitItemSize; }

    // Lays the cells out afresh from dataArray (every thumbnail strip is made again).
    void reloadTrack();

    int cellCount() const { return int(m_cells.size()); }
    QRectF cellRect(int index) const;
    int thumbnailCount(int index) const;
    int thumbnailsLoaded(int index) const;
    // The cell under x (row coordinates), clamped to the first and last.
    int dropIndexForX(double x) const;

    // Moves the slice at `from` to `to` (appended when beyond the shortened list).
    void moveImageFromIndex(int from, int to);
    // The drag's data for the cell at `index`; marks a drag of this row as in progress.
    QMimeData *beginDrag(int index);
    void endDrag();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Cell;
    int cellAt(QPointF point) const;
    void toggleSelection(int index);
    bool acceptsDrop(const QMimeData *data) const;

    QSize m_fitItemSize{58, 58};
    std::vector<std::unique_ptr<Cell>> m_cells;
    int m_pressedCell = -1;
    QPointF m_pressPosition;
    int m_draggedCell = -1;
    QByteArray m_dragToken;
};
