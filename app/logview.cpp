#include "logview.h"

#include "logviewaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTextLayout>

#include <cmath>
#include <optional>
#include <string_view>

namespace {

// As a plain-text document lays its blocks out: a margin all round, no gap between paragraphs.
constexpr qreal kMargin = 4;
constexpr int kCaretWidth = 1;
// Word boundaries are looked for this far around a place in a line, however long the line.
constexpr qsizetype kWordReach = 1000;

// The view's scroll bar, which repaints only when what it draws changes. While the view follows new lines its
// range grows a row a line with the handle at the bottom, and once the handle is at its shortest each change
// draws the same picture; a scroll bar is not opaque to the window, so each repaint would also draw the
// window's background and the area's frame beneath it.
class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // The range from 0, the page and the value at once: a repaint, once, if the picture is not the one
    // on screen. (Set one by one, the value would stand short of a grown range for a moment.)
    void set(int maximum, int page, int value)
    {
        m_holding = true;
        setRange(0, maximum);
        setPageStep(page);
        setValue(value);
        m_holding = false;
        if (!m_painted || !(*m_painted == drawn()))
            update();
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (change != SliderOrientationChange && (m_holding || (m_painted && *m_painted == drawn())))
            return;
        QScrollBar::sliderChange(change); // a repaint
    }
    void paintEvent(QPaintEvent* event) override
    {
        QScrollBar::paintEvent(event);
        m_painted = drawn();
    }

private:
    // What the range, the page and the value show: the handle, and whether either end is reached.
    struct Drawn {
        QRect handle;
        bool atMinimum;
        bool atMaximum;
        bool operator==(const Drawn& other) const
        {
            return handle == other.handle && atMinimum == other.atMinimum && atMaximum == other.atMaximum;
        }
    };
    Drawn drawn() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }
    std::optional<Drawn> m_painted;
    bool m_holding = false;
};

} // namespace

void LogView::setUpAsLogView(QPlainTextEdit& edit)
{
    edit.setReadOnly(true);
    edit.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit.setUndoRedoEnabled(false); // the text only grows; an undo stack would hold a second copy of it
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

LogView::LogView(QWidget* parent)
    : QAbstractScrollArea(parent), m_store(defaultMaximumLines, defaultMaximumCharacters)
{
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_KeyCompression);
    m_rows.push_back(0);
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &LogView::frame);
    QAccessible::installFactory(LogViewAccessible::create); // once for the program: Qt keeps no repeats
}

LogView::~LogView() = default;

void LogView::setWordWrapMode(QTextOption::WrapMode mode)
{
    m_wrapMode = mode;
    relayout();
}

int LogView::toPosition(Place place) const
{
    return int(qBound<qint64>(0, place - m_store.origin(), qint64(m_store.size())));
}

LogView::Place LogView::toPlace(int position) const
{
    return m_store.origin() + qBound<qint64>(0, qint64(position), qint64(m_store.size()));
}

// --- Rows and layouts ---

int LogView::rowsOf(qint64 piece) const
{
    const quint16 rows = m_rows[size_t(index(piece))];
    return rows == 0 ? 1 : rows;
}

void LogView::noteRows(qint64 piece, int rows) const
{
    rows = qBound(1, rows, 0xffff);
    const int delta = rows - rowsOf(piece);
    m_rows[size_t(index(piece))] = quint16(rows);
    m_totalRows += delta;
    if (delta != 0 && !m_rangeUpdateQueued && !m_measuringRange && isVisible()) {
        // As a plain-text editor's scroll bar follows its document's size as lines get laid out.
        m_rangeUpdateQueued = true;
        auto* self = const_cast<LogView*>(this);
        QMetaObject::invokeMethod(self, [self] {
            self->m_rangeUpdateQueued = false;
            self->updateScrollBar();
        }, Qt::QueuedConnection);
    }
    if (piece < m_top.piece)
        m_rowsBeforeTop += delta;
}

int LogView::lineWidth() const
{
    // As the document takes the viewport's width, less its margins.
    return viewport()->width() > 0 ? viewport()->width() : std::numeric_limits<int>::max() / 2;
}

QTextLayout* LogView::layoutOf(qint64 piece) const
{
    auto& kept = m_layouts[piece];
    if (kept)
        return kept.get();
    kept = std::make_unique<QTextLayout>(m_store.pieceText(index(piece)), font());
    QTextOption option;
    option.setWrapMode(m_wrapMode);
    option.setTabStopDistance(80); // a document's
    kept->setTextOption(option);
    kept->setCacheEnabled(true);
    const qreal width = lineWidth() - 2 * kMargin;
    qreal height = 0;
    kept->beginLayout();
    for (QTextLine line = kept->createLine(); line.isValid(); line = kept->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(kMargin, height));
        height += line.height();
        if (line.leading() < 0)
            height += std::ceil(line.leading());
        // A row that runs past the width (the spaces a wrap ends in) widens what painting may cover, as in
        // a plain-text document.
        m_widest = qMax(m_widest, line.naturalTextWidth() + 2 * kMargin);
    }
    kept->endLayout();
    noteRows(piece, kept->lineCount());
    return kept.get();
}

qreal LogView::heightOf(qint64 piece) const
{
    qreal height = layoutOf(piece)->boundingRect().bottom();
    if (piece == lastPiece())
        height += kMargin; // the document's margin under its last paragraph
    return height;
}

qreal LogView::rowTop(qint64 piece, int row) const
{
    if (row <= 0)
        return 0;
    const QTextLayout* layout = layoutOf(piece);
    return layout->lineAt(qMin(row, layout->lineCount()) - 1).naturalTextRect().bottom();
}

// How far the top of the view is into its top piece: its top row's, less the fraction of a pixel that
// scrolling by whole pixels left over.
qreal LogView::topOffset() const
{
    return rowOffset() + m_fracture;
}

// How far the top row is into its piece; a view at the very start shows the top margin.
qreal LogView::rowOffset() const
{
    if (m_top.piece == m_store.firstPiece() && m_top.row == 0)
        return -kMargin;
    return rowTop(m_top.piece, m_top.row);
}

void LogView::relayout()
{
    m_fracture = 0;
    m_layouts.clear();
    m_widest = 0;
    std::fill(m_rows.begin(), m_rows.end(), quint16(0));
    m_totalRows = qint64(m_rows.size());
    m_rowsBeforeTop = index(m_top.piece);
    if (isVisible()) {
        m_top.row = qMin(m_top.row, rowsOf(m_top.piece) - 1);
        updateScrollBar();
    }
    viewport()->update();
}

// --- The scroll bar and the top of the view ---

bool LogView::following() const
{
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() == bar->maximum();
}

// As a plain-text editor counts: the range ends where the last rows fill the view, a page is the rows that
// fit there.
void LogView::updateScrollBar(bool repaint)
{
    if (!isVisible())
        return;
    const qreal visible = viewport()->height() - kMargin - 1;
    qreal y = 0;
    int fromBottom = 0;
    // The rows of the pieces laid out here are in the range set below.
    m_measuringRange = true;
    for (qint64 piece = lastPiece(); piece >= m_store.firstPiece(); --piece) {
        y += heightOf(piece);
        const QTextLayout* layout = layoutOf(piece);
        const int rows = layout->lineCount();
        if (y > visible) {
            int row = 0;
            while (row < rows && layout->lineAt(row).naturalTextRect().top() < y - visible)
                ++row;
            fromBottom += rows - row;
            break;
        }
        fromBottom += rows;
    }
    m_measuringRange = false;
    const int maximum = int(qMax<qint64>(0, m_totalRows - fromBottom));
    auto* bar = static_cast<SteadyScrollBar*>(verticalScrollBar());
    m_settingBar = true;
    bar->set(maximum, fromBottom, m_follow ? maximum : int(topValue()));
    m_settingBar = false;
    if (bar->value() != topValue())
        scrollToRow(bar->value(), repaint);
}

void LogView::setTop(qint64 piece, int row)
{
    // The rows before the new top, counted from the old one.
    while (m_top.piece < piece) {
        m_rowsBeforeTop += rowsOf(m_top.piece);
        ++m_top.piece;
    }
    while (m_top.piece > piece) {
        --m_top.piece;
        m_rowsBeforeTop -= rowsOf(m_top.piece);
    }
    m_top.row = row;
}

void LogView::scrollToRow(qint64 value, bool repaint)
{
    qint64 piece = m_top.piece;
    setTop(piece, 0);
    while (piece > m_store.firstPiece() && m_rowsBeforeTop > value) {
        --piece;
        setTop(piece, 0);
    }
    while (piece < lastPiece() && m_rowsBeforeTop + rowsOf(piece) <= value) {
        ++piece;
        setTop(piece, 0);
    }
    layoutOf(piece); // on screen now: its rows are known
    m_top.row = int(qBound<qint64>(0, value - m_rowsBeforeTop, qint64(rowsOf(piece) - 1)));
    if (repaint) {
        m_fracture = 0;
        viewport()->update();
    }
}

void LogView::scrollContentsBy(int, int)
{
    if (m_settingBar)
        return;
    scrollToRow(verticalScrollBar()->value());
    m_follow = following();
}

// --- Text in ---

void LogView::setText(const QString& text)
{
    const QString before = QAccessible::isActive() ? shownText() : QString();
    const Ends endsBefore = ends();
    m_store.clear();
    m_rows.assign(1, 0);
    m_totalRows = 1;
    m_top = {m_store.firstPiece(), 0};
    m_rowsBeforeTop = 0;
    m_follow = true;
    m_fracture = 0;
    m_layouts.clear();
    m_caret = m_anchor = m_store.origin();
    if (!before.isEmpty()) {
        QAccessibleTextRemoveEvent removed(this, 0, before);
        QAccessible::updateAccessibility(&removed);
    }
    append(text);
    selectionMayHaveChanged(endsBefore);
    if (isVisible()) {
        m_pendingFrom = m_store.firstPiece();
        frame();
    }
}


void LogView::append(const QString& text)
{
    if (text.isEmpty())
        return;
    const qint64 firstBefore = m_store.firstPiece();
    const qint64 lastBefore = lastPiece();
    const qsizetype sizeBefore = m_store.size();
    const Ends endsBefore = ends();
    QString dropped;
    const telvora::LineStore::Change change = m_store.append(text, QAccessible::isActive() ? &dropped : nullptr);

    // Each piece's rows: the one that grew is to be laid out anew, the new ones count one each until then.
    if (change.lastGrew) {
        quint16& rows = m_rows[size_t(lastBefore - firstBefore)];
        const int had = rows == 0 ? 1 : rows;
        m_totalRows += 1 - had;
        if (lastBefore < m_top.piece)
            m_rowsBeforeTop += 1 - had;
        rows = 0;
        m_layouts.erase(lastBefore);
    }
    m_rows.insert(m_rows.end(), size_t(change.addedPieces), quint16(0));
    m_totalRows += change.addedPieces;
    for (qint64 piece = firstBefore; piece < m_store.firstPiece(); ++piece) {
        const quint16 rows = m_rows.front();
        m_rows.pop_front();
        m_totalRows -= rows == 0 ? 1 : rows;
        if (piece < m_top.piece)
            m_rowsBeforeTop -= rows == 0 ? 1 : rows;
    }
    if (m_top.piece < m_store.firstPiece()) // the reader's top line has left too
        m_top = {m_store.firstPiece(), 0};
    if (change.droppedPieces > 0)
        m_layouts.erase(m_layouts.begin(), m_layouts.lower_bound(m_store.firstPiece()));
    // What left of a selection is gone.
    m_anchor = qMax(m_anchor, m_store.origin());
    m_caret = qMax(m_caret, m_store.origin());

    emit linesAdded(change.characters);
    if (QAccessible::isActive()) {
        // As a document tells of a change: the text put in at the end, then the oldest that left. When
        // some of the new text left too, the old text leaves first and what is held of the new comes in.
        const qsizetype held = qMin(change.characters, m_store.size());
        const QString added = m_store.shown(m_store.size() - held, m_store.size());
        if (dropped.size() > sizeBefore) {
            QAccessibleTextRemoveEvent removed(this, 0, dropped.first(sizeBefore));
            QAccessible::updateAccessibility(&removed);
            QAccessibleTextInsertEvent inserted(this, 0, added);
            QAccessible::updateAccessibility(&inserted);
        } else {
            QAccessibleTextInsertEvent inserted(this, int(sizeBefore), added);
            QAccessible::updateAccessibility(&inserted);
            if (!dropped.isEmpty()) {
                QAccessibleTextRemoveEvent removed(this, 0, dropped);
                QAccessible::updateAccessibility(&removed);
            }
        }
    }
    selectionMayHaveChanged(endsBefore);

    if (!isVisible())
        return; // drawn once shown
    const qint64 changed = change.lastGrew ? lastBefore : lastBefore + 1;
    m_pendingFrom = m_pendingFrom < 0 ? changed : qMin(m_pendingFrom, changed);
    requestFrame();
}

void LogView::requestFrame()
{
    if (m_frameTimer.isActive())
        return;
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : frameIntervalMs;
    if (since >= frameIntervalMs)
        frame();
    else
        m_frameTimer.start(int(frameIntervalMs - since));
}

// The screen catches up with the store: the scroll bar's range, the view moved down to the newest rows when
// it follows them, and a repaint of what changed, the rows already on screen scrolled rather than drawn.
void LogView::frame()
{
    m_frameTimer.stop();
    m_sinceFrame.start();
    const qint64 pending = qMax(m_pendingFrom, m_store.firstPiece());
    m_pendingFrom = -1;
    if (!isVisible())
        return;
    const Row oldTop = m_top;
    const qreal oldOffset = topOffset();
    updateScrollBar(false); // what moved is scrolled and what is new painted below
    const int height = viewport()->height();

    // How far the rows on screen moved up. Rows are not a whole number of pixels high: the viewport
    // scrolls by whole pixels and the fraction left is kept for the next paint, as a plain-text editor
    // does, so that what was scrolled and what is painted meet.
    const bool topMoved = m_top.piece != oldTop.piece || m_top.row != oldTop.row;
    qreal moved = -1;
    if (!topMoved) {
        moved = 0;
    } else if (m_top.piece == oldTop.piece) {
        moved = rowOffset() - oldOffset;
    } else if (m_top.piece > oldTop.piece && oldTop.piece >= m_store.firstPiece()) {
        moved = heightOf(oldTop.piece) - oldOffset;
        for (qint64 piece = oldTop.piece + 1; piece < m_top.piece && moved < height; ++piece)
            moved += heightOf(piece);
        moved += rowOffset();
    }
    const int dy = int(moved);
    if (moved < 0 || moved >= height || pending <= m_top.piece || (topMoved && dy == 0)) {
        m_fracture = 0;
        viewport()->update();
        return;
    }
    if (topMoved)
        m_fracture = dy - moved;
    qreal changedAt = -topOffset();
    for (qint64 piece = m_top.piece; piece < pending && changedAt < height; ++piece)
        changedAt += heightOf(piece);
    if (dy > 0)
        viewport()->scroll(0, -dy);
    if (changedAt < height)
        viewport()->update(QRect(0, int(std::floor(changedAt)), viewport()->width(), height));
}

// --- Painting ---

void LogView::paintEvent(QPaintEvent* event)
{
    // The rows on screen first: how wide they run bounds what may be painted.
    {
        qreal y = -topOffset();
        for (qint64 piece = m_top.piece; piece <= lastPiece() && y <= viewport()->height(); ++piece)
            y += heightOf(piece);
    }
    QPainter painter(viewport());
    QRect area = event->rect();
    const int width = viewport()->width();
    // The right margin stays clean, as in a plain-text editor.
    area.setRight(qMin(area.right(), int(qMax(qreal(width), m_widest) - kMargin + kCaretWidth)));
    painter.setClipRect(area);
    painter.setPen(palette().text().color());

    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    const qsizetype from = qMin(toPosition(m_anchor), toPosition(m_caret));
    const qsizetype to = qMax(toPosition(m_anchor), toPosition(m_caret));
    const qsizetype caret = m_caretShown ? toPosition(m_caret) : -1;

    QPointF offset(0, -topOffset());
    painter.setBrushOrigin(offset);
    qint64 piece = m_top.piece;
    for (; piece <= lastPiece(); ++piece) {
        QTextLayout* layout = layoutOf(piece);
        const qreal height = heightOf(piece);
        if (offset.y() + height >= area.top() && offset.y() <= area.bottom()) {
            const qsizetype start = m_store.pieceStart(index(piece));
            const qsizetype length = m_store.pieceLength(index(piece));
            // A piece that a line end follows (or the last) has one more place: the end's.
            const bool goesOn = piece < lastPiece() && m_store.continuesLine(index(piece) + 1);
            const qsizetype places = length + (goesOn ? 0 : 1);
            QList<QTextLayout::FormatRange> selections;
            const qsizetype selStart = from - start;
            const qsizetype selEnd = qMin(to - start, goesOn ? length : to - start);
            if (selStart < places && selEnd > 0 && selEnd > selStart)
                selections.append({int(selStart), int(selEnd - selStart), selected});
            layout->draw(&painter, offset, selections, area);
            if (caret >= start && caret < start + places)
                layout->drawCursor(&painter, offset, int(caret - start), kCaretWidth);
        }
        offset.ry() += height;
        if (offset.y() > viewport()->height())
            break;
    }
    // Only what is on screen keeps its layout.
    m_layouts.erase(m_layouts.begin(), m_layouts.lower_bound(m_top.piece));
    m_layouts.erase(m_layouts.upper_bound(piece), m_layouts.end());
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (event->oldSize().width() != event->size().width())
        relayout(); // the rows wrap anew
    else
        updateScrollBar();
}

void LogView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    m_frameTimer.stop();
    m_pendingFrom = -1;
    relayout(); // the scroll bar as it stands, and all drawn anew; the next append shows at once
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

// --- Places on screen ---

LogView::Row LogView::rowOf(Place place) const
{
    const qsizetype position = toPosition(place);
    const qsizetype at = m_store.pieceAt(position);
    const qint64 piece = m_store.firstPiece() + at;
    const QTextLayout* layout = layoutOf(piece);
    const QTextLine line = layout->lineForTextPosition(int(position - m_store.pieceStart(at)));
    return {piece, line.isValid() ? line.lineNumber() : 0};
}

QRect LogView::caretRect(int position) const
{
    const Row row = rowOf(toPlace(position));
    // The piece's top, in the viewport: counted from the view's top, either way.
    qreal y = -topOffset();
    for (qint64 piece = m_top.piece; piece < row.piece; ++piece)
        y += heightOf(piece);
    for (qint64 piece = m_top.piece; piece > row.piece;)
        y -= heightOf(--piece);
    const QTextLayout* layout = layoutOf(row.piece);
    const QTextLine line = layout->lineAt(row.row);
    const int inPiece = int(qBound<qint64>(0, qint64(position - m_store.pieceStart(index(row.piece))), qint64(line.textStart() + line.textLength())));
    const qreal x = line.cursorToX(inPiece);
    return QRect(int(x), int(y + line.y()), kCaretWidth, int(std::ceil(line.height())));
}

LogView::Place LogView::placeAt(const QPoint& point) const
{
    qreal y = -topOffset();
    qint64 piece = m_top.piece;
    if (point.y() < y)
        return m_store.origin() + m_store.pieceStart(index(piece));
    for (; piece < lastPiece() && y + heightOf(piece) <= point.y(); ++piece)
        y += heightOf(piece);
    const QTextLayout* layout = layoutOf(piece);
    int row = 0;
    while (row + 1 < layout->lineCount() && y + layout->lineAt(row).naturalTextRect().bottom() <= point.y())
        ++row;
    const int inPiece = layout->lineAt(row).xToCursor(point.x());
    return m_store.origin() + m_store.pieceStart(index(piece)) + inPiece;
}

QPair<int, int> LogView::rowRange(int position) const
{
    const Row row = rowOf(toPlace(position));
    const QTextLine line = layoutOf(row.piece)->lineAt(row.row);
    const qsizetype start = m_store.pieceStart(index(row.piece)) + line.textStart();
    return {int(start), int(start + line.textLength())};
}

int LogView::positionAt(const QPoint& point) const
{
    return toPosition(placeAt(point));
}

void LogView::ensureVisible(int position)
{
    if (!isVisible())
        return;
    const Row row = rowOf(toPlace(position));
    const bool above = row.piece < m_top.piece || (row.piece == m_top.piece && row.row < m_top.row);
    if (above) {
        setTop(row.piece, row.row);
    } else {
        const QRect rect = caretRect(position);
        if (rect.bottom() < viewport()->height() - kMargin)
            return;
        // The row comes to the bottom: rows before it fill the view above it.
        qreal room = viewport()->height() - kMargin - rect.height();
        Row top = row;
        while (true) {
            Row before = top;
            if (before.row > 0) {
                --before.row;
            } else if (before.piece > m_store.firstPiece()) {
                --before.piece;
                before.row = rowsOf(before.piece) - 1;
                layoutOf(before.piece);
                before.row = rowsOf(before.piece) - 1;
            } else {
                break;
            }
            const qreal h = layoutOf(before.piece)->lineAt(before.row).height();
            if (h > room)
                break;
            room -= h;
            top = before;
        }
        setTop(top.piece, top.row);
    }
    m_settingBar = true;
    verticalScrollBar()->setValue(int(topValue()));
    m_settingBar = false;
    m_follow = following();
    m_fracture = 0;
    viewport()->update();
}

// --- The caret and the selection ---

void LogView::setSelection(int anchor, int caret)
{
    setPlaces(toPlace(anchor), toPlace(caret));
}

void LogView::setPlaces(Place anchor, Place caret)
{
    const Ends before = ends();
    m_anchor = anchor;
    m_caret = caret;
    m_pageY = kNoPageY; // a page key after this starts a run of its own
    selectionMayHaveChanged(before);
}

// Tells of a caret or a selection that moved: to another place, or to other offsets as the text before it
// left. A screen reader counts in offsets, so it hears of both, as a plain-text editor's cursor tells of
// both; the selected text changed only with the places.
void LogView::selectionMayHaveChanged(const Ends& before)
{
    const bool placesMoved = before.anchor != m_anchor || before.caret != m_caret;
    const bool offsetsMoved =
        before.anchorPosition != anchorPosition() || before.caretPosition != caretPosition();
    if (!placesMoved && !offsetsMoved)
        return;
    if (QAccessible::isActive() && (before.caret != m_caret || before.caretPosition != caretPosition())) {
        QAccessibleTextCursorEvent moved(this, caretPosition());
        QAccessible::updateAccessibility(&moved);
    }
    const bool had = before.anchor != before.caret;
    if (had != hasSelection() || hasSelection()) {
        if (placesMoved)
            emit selectionChanged();
        if (QAccessible::isActive()) {
            QAccessibleTextSelectionEvent changed(this, anchorPosition(), caretPosition());
            QAccessible::updateAccessibility(&changed);
        }
    }
    if (placesMoved)
        viewport()->update();
}

QString LogView::selectedText() const
{
    return m_store.copied(qMin(anchorPosition(), caretPosition()), qMax(anchorPosition(), caretPosition()));
}

void LogView::selectAll()
{
    setPlaces(m_store.origin(), m_store.origin() + m_store.size());
}

void LogView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

// On X11 whatever is selected is there for a middle click elsewhere.
static void offerSelection(const LogView& view)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (view.hasSelection() && clipboard->supportsSelection())
        clipboard->setText(view.selectedText(), QClipboard::Selection);
}

void LogView::moveCaret(Place to, bool keepAnchor)
{
    setPlaces(keepAnchor ? m_anchor : to, to);
    ensureVisible(caretPosition());
    if (keepAnchor)
        offerSelection(*this);
}

// Words, as an editor's cursor finds them: runs of characters between spaces and these punctuation marks, and
// runs of the marks themselves. Looked for within the line, and no farther than kWordReach away.
static bool isWordSeparator(char16_t c)
{
    return std::u16string_view(u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\").find(c) != std::u16string_view::npos;
}

static bool isSpace(char16_t c)
{
    return QChar::isSpace(c);
}

// Back over spaces, then over a word or a run of marks: where Ctrl+Left goes inside a line.
qsizetype LogView::previousWordStart(qsizetype position) const
{
    const qsizetype limit = qMax(m_store.lineStart(position), position - kWordReach);
    while (position > limit && isSpace(m_store.at(position - 1)))
        --position;
    if (position > limit && isWordSeparator(m_store.at(position - 1))) {
        while (position > limit && isWordSeparator(m_store.at(position - 1)))
            --position;
    } else {
        while (position > limit && !isSpace(m_store.at(position - 1)) &&
               !isWordSeparator(m_store.at(position - 1)))
            --position;
    }
    return position;
}

// On over a word or a run of marks: where a word ends.
qsizetype LogView::endOfWord(qsizetype position) const
{
    const qsizetype limit = qMin(m_store.lineEnd(position), position + kWordReach);
    if (position < limit && isWordSeparator(m_store.at(position))) {
        while (position < limit && isWordSeparator(m_store.at(position)))
            ++position;
    } else {
        while (position < limit && !isSpace(m_store.at(position)) && !isWordSeparator(m_store.at(position)))
            ++position;
    }
    return position;
}

// The start of the word that holds position, or of the one before it across spaces; position itself at the
// line's start, and at its end after a space or a mark.
qsizetype LogView::startOfWord(qsizetype position) const
{
    const qsizetype start = m_store.lineStart(position);
    const qsizetype end = m_store.lineEnd(position);
    if (position == start)
        return position;
    if (position == end && (isSpace(m_store.at(position - 1)) || isWordSeparator(m_store.at(position - 1))))
        return position;
    return previousWordStart(position < end ? position + 1 : position);
}

QPair<int, int> LogView::wordRange(int position) const
{
    const qsizetype start = startOfWord(qBound<qsizetype>(0, qsizetype(position), m_store.size()));
    return {int(start), int(endOfWord(start))};
}

// Where Ctrl+Left or Ctrl+Right moves the caret: to the start of the word before or after, over the spaces
// between; from a line's start or end, to the line before or after.
LogView::Place LogView::wordStep(Place place, int step) const
{
    qsizetype position = toPosition(place);
    if (step < 0) {
        position = position == m_store.lineStart(position) ? qMax<qsizetype>(0, position - 1)
                                                           : previousWordStart(position);
    } else if (position == m_store.lineEnd(position)) {
        position = qMin(m_store.size(), position + 1);
    } else {
        position = endOfWord(position);
        const qsizetype limit = qMin(m_store.lineEnd(position), position + kWordReach);
        while (position < limit && isSpace(m_store.at(position)))
            ++position;
    }
    return m_store.origin() + position;
}

// Where a key moves the caret to, as in a read-only plain-text editor.
LogView::Place LogView::moved(Place from, int key, Qt::KeyboardModifiers modifiers)
{
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const qsizetype position = toPosition(from);
    const qsizetype size = m_store.size();
    const auto surrogateStep = [this](qsizetype at, int step) {
        at += step;
        if (at > 0 && at < m_store.size() && QChar::isLowSurrogate(m_store.at(at)))
            at += step;
        return at;
    };
    const auto rowMove = [&](int rows) {
        Row row = rowOf(from);
        const QTextLayout* layout = layoutOf(row.piece);
        if (m_caretX < 0) {
            const int inPiece = int(position - m_store.pieceStart(index(row.piece)));
            m_caretX = layout->lineAt(row.row).cursorToX(inPiece);
        }
        for (; rows > 0; --rows) {
            if (row.row + 1 < rowsOf(row.piece))
                ++row.row;
            else if (row.piece < lastPiece())
                row = {row.piece + 1, 0};
            else // on the last row: Shift goes on to the end, as in an editor; a move alone stays
                return shift ? m_store.origin() + size : from;
            layoutOf(row.piece);
        }
        for (; rows < 0; ++rows) {
            if (row.row > 0)
                --row.row;
            else if (row.piece > m_store.firstPiece()) {
                --row.piece;
                layoutOf(row.piece);
                row.row = rowsOf(row.piece) - 1;
            } else {
                return shift ? m_store.origin() : from;
            }
        }
        const QTextLine line = layoutOf(row.piece)->lineAt(row.row);
        return m_store.origin() + m_store.pieceStart(index(row.piece)) + line.xToCursor(m_caretX);
    };
    const auto rowEdge = [&](bool end) {
        const Row row = rowOf(from);
        const QTextLine line = layoutOf(row.piece)->lineAt(row.row);
        qsizetype at = m_store.pieceStart(index(row.piece)) + line.textStart();
        if (end) {
            at += line.textLength();
            // At a wrap the caret stays before the space the row ends in, as an editor keeps it.
            const bool lastRow = row.row + 1 == rowsOf(row.piece);
            if (!lastRow && at > 0 && QChar(m_store.at(at - 1)).isSpace())
                --at;
        }
        return m_store.origin() + at;
    };

    switch (key) {
    case Qt::Key_Left:
        if (!shift && hasSelection())
            return qMin(m_anchor, m_caret);
        return control ? wordStep(from, -1)
                       : m_store.origin() + qMax<qsizetype>(0, surrogateStep(position, -1));
    case Qt::Key_Right:
        if (!shift && hasSelection())
            return qMax(m_anchor, m_caret);
        return control ? wordStep(from, 1) : m_store.origin() + qMin(size, surrogateStep(position, 1));
    case Qt::Key_Up:
        return rowMove(-1);
    case Qt::Key_Down:
        return rowMove(1);
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int page = qMax(1, verticalScrollBar()->pageStep());
        return rowMove(key == Qt::Key_PageUp ? -page : page);
    }
    case Qt::Key_Home:
        return control ? m_store.origin() : rowEdge(false);
    case Qt::Key_End:
        return control ? m_store.origin() + size : rowEdge(true);
    default:
        return from;
    }
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        offerSelection(*this);
        return;
    }
    const int key = event->key();
    const bool moves = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
                       key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home ||
                       key == Qt::Key_End;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!moves || (modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier))) {
        event->ignore(); // a read-only area types nothing: the key is for the window
        return;
    }
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                          key == Qt::Key_PageDown;
    if (!vertical)
        m_caretX = -1;
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        // The view turns a page, and the caret keeps its height on screen: it goes row by row until it is
        // back at (or just past) where it stood, as in a plain-text editor.
        // The height is the one the caret had at the first of a run of pages, so that a page down and a page
        // up come back to where they started; a page further than the text goes goes to its first or last
        // row.
        const bool down = key == Qt::Key_PageDown;
        QScrollBar* bar = verticalScrollBar();
        int stood = m_pageY != kNoPageY ? m_pageY : caretRect(caretPosition()).top();
        const int pagesFrom = stood;
        if (down ? bar->value() == bar->maximum() : bar->value() == bar->minimum())
            stood = down ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
        const int page = qMax(1, bar->pageStep());
        bar->setValue(bar->value() + (down ? page : -page));
        Place to = m_caret;
        while (true) {
            const Place next = moved(to, down ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
            if (next == to)
                break;
            to = next;
            const int top = caretRect(toPosition(to)).top();
            if (down ? top >= stood : top <= stood)
                break;
        }
        moveCaret(to, modifiers & Qt::ShiftModifier);
        m_pageY = pagesFrom;
        event->accept();
        return;
    }
    moveCaret(moved(m_caret, key, modifiers), modifiers & Qt::ShiftModifier);
    event->accept();
}

// --- The mouse ---

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    const Place at = placeAt(point);
    m_caretX = -1;
    m_selecting = true;
    m_dragAt = point;
    if (m_tripleClick.isActive() &&
        (point - m_tripleClickAt).manhattanLength() < QApplication::startDragDistance()) {
        // A third click: the whole line and its line end.
        m_tripleClick.stop();
        const qsizetype position = toPosition(at);
        m_unit = SelectionUnit::Lines;
        m_unitStart = m_store.origin() + m_store.lineStart(position);
        m_unitEnd = m_store.origin() + qMin(m_store.lineEnd(position) + 1, m_store.size());
        setPlaces(m_unitStart, m_unitEnd);
        return;
    }
    if (event->modifiers() == Qt::ShiftModifier) {
        extendTo(at, point.x());
        return;
    }
    m_unit = SelectionUnit::Characters;
    setPlaces(at, at);
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    m_dragAt = event->position().toPoint();
    extendTo(placeAt(m_dragAt), m_dragAt.x());
    if (viewport()->rect().contains(m_dragAt))
        m_autoScroll.stop();
    else if (!m_autoScroll.isActive())
        m_autoScroll.start(100, this);
}

// A drag or a Shift+click extends the selection by what the selection was begun with, as in a plain-text
// editor: characters; after a double click whole words, the first word kept; after a triple click whole
// lines.
void LogView::extendTo(Place at, int x)
{
    switch (m_unit) {
    case SelectionUnit::Characters:
        setPlaces(m_anchor, at);
        return;
    case SelectionUnit::Lines: {
        const qsizetype position = toPosition(at);
        if (at >= m_unitStart && at <= m_unitEnd)
            setPlaces(m_unitStart, m_unitEnd);
        else if (at < m_unitStart)
            setPlaces(m_unitEnd, m_store.origin() + m_store.lineStart(position));
        else
            setPlaces(m_unitStart, m_store.origin() + qMin(m_store.lineEnd(position) + 1, m_store.size()));
        return;
    }
    case SelectionUnit::Words:
        break;
    }
    if (at >= m_unitStart && at <= m_unitEnd) {
        setPlaces(m_unitStart, m_unitEnd);
        return;
    }
    // The word under the pointer, when the pointer is over it, on one row: the selection goes to its nearer
    // end. Elsewhere (over spaces, at a word's very start) it stays as it is.
    const qsizetype position = toPosition(at);
    const qsizetype start = startOfWord(position);
    const qsizetype end = endOfWord(start);
    if (start == position || end == start)
        return;
    const Row row = rowOf(m_store.origin() + start);
    const Row endRow = rowOf(m_store.origin() + end);
    if (row.piece != endRow.piece || row.row != endRow.row)
        return;
    const QTextLine line = layoutOf(row.piece)->lineAt(row.row);
    const qsizetype pieceStart = m_store.pieceStart(index(row.piece));
    const qreal startX = line.cursorToX(int(start - pieceStart));
    const qreal endX = line.cursorToX(int(end - pieceStart));
    if (x < startX || x > endX)
        return;
    setPlaces(at < m_unitStart ? m_unitEnd : m_unitStart,
              m_store.origin() + (x - startX < endX - x ? start : end));
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_selecting = false;
    m_autoScroll.stop();
    offerSelection(*this);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The word under the pointer (or the one before the spaces it is on); on an empty line, nothing.
    const QPair<int, int> word = wordRange(toPosition(placeAt(event->position().toPoint())));
    m_unitStart = toPlace(word.first);
    m_unitEnd = toPlace(word.second);
    m_unit = word.first < word.second ? SelectionUnit::Words : SelectionUnit::Characters;
    setPlaces(m_unitStart, m_unitEnd);
    m_selecting = true;
    m_tripleClickAt = event->position().toPoint();
    m_tripleClick.start(QApplication::doubleClickInterval(), this);
    offerSelection(*this);
}

// While a drag is outside the view it scrolls, the quicker the farther, as a plain-text editor does.
void LogView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_tripleClick.timerId()) {
        m_tripleClick.stop();
        return;
    }
    if (event->timerId() != m_autoScroll.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    const QRect visible = viewport()->rect();
    const int delta =
        qMax(m_dragAt.y() - visible.top(), visible.bottom() - m_dragAt.y()) - visible.height();
    if (delta < 0) {
        m_autoScroll.stop();
        return;
    }
    m_autoScroll.start(4900 / (qMax(delta, 7) * qMax(delta, 7)), this);
    verticalScrollBar()->triggerAction(m_dragAt.y() < visible.center().y() ? QAbstractSlider::SliderSingleStepSub
                                                                           : QAbstractSlider::SliderSingleStepAdd);
    extendTo(placeAt(m_dragAt), m_dragAt.x());
}

// --- Menu and focus ---

QMenu* LogView::createContextMenu()
{
    // Qt's own texts for these actions, in the translation the program loads.
    const auto withKey = [](const char* text, QKeySequence::StandardKey key) {
        QString label = QCoreApplication::translate("QWidgetTextControl", text);
        if (!QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
            label += u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
        return label;
    };
    auto* menu = new QMenu(this);
    QAction* copyAction = menu->addAction(withKey("&Copy", QKeySequence::Copy), this, &LogView::copy);
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    copyAction->setEnabled(hasSelection());
    copyAction->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    menu->addSeparator();
    QAction* all = menu->addAction(withKey("Select All", QKeySequence::SelectAll), this, [this] {
        selectAll();
        offerSelection(*this);
    });
    all->setObjectName(QStringLiteral("select-all"));
    all->setEnabled(m_store.size() > 0);
    all->setIcon(QIcon::fromTheme(QStringLiteral("edit-select-all")));
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    m_caretShown = true; // a steady caret, as a read-only editor shows
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_caretShown = false;
    viewport()->update();
}
