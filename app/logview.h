#pragma once

#include "linestore.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTextOption>
#include <QTimer>

#include <deque>
#include <limits>
#include <map>
#include <memory>

class QMenu;
class QPlainTextEdit;
class QTextLayout;

// A text area of the window: the program appends received text, the user reads, selects and copies but
// cannot type. It looks, scrolls and selects as a read-only QPlainTextEdit set up by setUpAsLogView() does,
// but keeps its lines in a telvora::LineStore and lays out (with QTextLayout) only the pieces of lines on
// screen, keeping those layouts only while they are there. The scroll bar counts rows as drawn: a piece not
// laid out yet counts as one, and each piece's row count is kept once known.
//
// Appended text goes into the store at once. The screen follows at most once every frameIntervalMs while
// text streams in, and at once after a quiet spell, as a call is; a view that is not shown draws nothing.
// It follows the newest line unless the reader has scrolled up, and then keeps the reader's top line where
// it is while the oldest lines leave.
class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int frameIntervalMs = 50;
    static constexpr int defaultMaximumLines = 150000;
    static constexpr int defaultMaximumCharacters = 6000000;

    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;
    // Sets a plain editor up to look and read as a log view does: read-only but selectable, no undo, lines
    // wrapped at the width, the vertical scroll bar always there. The stock editors the benches and the tests
    // set beside a view are set up by it.
    static void setUpAsLogView(QPlainTextEdit& edit);

    void setText(const QString& text);
    void append(const QString& text);
    // What copying all of it gives: the text as received, each line end a "\n".
    QString text() const { return m_store.copied(0, m_store.size()); }
    // The text as shown: control characters as their pictures.
    QString shownText() const { return m_store.shown(0, m_store.size()); }
    bool endsWithLineEnd() const { return m_store.endsWithLineEnd(); }
    const telvora::LineStore& lines() const { return m_store; }
    void setMaximumLineCount(int count) { m_store.setMaximumLines(count); }
    int maximumLineCount() const { return int(m_store.maximumLines()); }
    void setMaximumCharacterCount(int count) { m_store.setMaximumCharacters(count); }
    int maximumCharacterCount() const { return int(m_store.maximumCharacters()); }
    void setWordWrapMode(QTextOption::WrapMode mode);

    // The caret and the selection, as positions in text().
    int caretPosition() const { return toPosition(m_caret); }
    int anchorPosition() const { return toPosition(m_anchor); }
    bool hasSelection() const { return m_caret != m_anchor; }
    void setSelection(int anchor, int caret);
    QString selectedText() const;
    void selectAll();
    void copy() const;
    // Where the caret stands at position, in the viewport, and the position nearest to a point of it; with
    // exact, -1 where the point is on no character's cell.
    QRect caretRect(int position) const;
    int positionAt(const QPoint& point) const;
    // The row as drawn that holds position: its first position and the one after its last.
    QPair<int, int> rowRange(int position) const;
    // The word a double click at position takes, as a plain-text editor parts words: from its start to the
    // one after its end; on spaces, the word before them; empty where there is none before them in the line.
    QPair<int, int> wordRange(int position) const;
    // Brings the row of position into view, unless it is in view already.
    void ensureVisible(int position);
    // The context menu the area shows, with Qt's own texts for its actions.
    QMenu* createContextMenu();

signals:
    // Appended text has gone into the store: this many characters, line ends included.
    void linesAdded(qsizetype characters);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A place in the text, counted from the store's creation (see LineStore::origin()), so that it names
    // the same character while the oldest lines leave.
    using Place = qint64;
    struct Row {
        qint64 piece; // counted from the store's creation
        int row;
    };

    int toPosition(Place place) const;
    Place toPlace(int position) const;
    qsizetype index(qint64 piece) const { return qsizetype(piece - m_store.firstPiece()); }
    qint64 lastPiece() const { return m_store.firstPiece() + m_store.pieceCount() - 1; }
    int rowsOf(qint64 piece) const;
    QTextLayout* layoutOf(qint64 piece) const;
    qreal heightOf(qint64 piece) const;
    qreal rowTop(qint64 piece, int row) const;
    qreal topOffset() const;
    qreal rowOffset() const;
    int lineWidth() const;
    void relayout();
    void noteRows(qint64 piece, int rows) const;

    void frame();
    void requestFrame();
    void updateScrollBar(bool repaint = true);
    void setTop(qint64 piece, int row);
    void scrollToRow(qint64 row, bool repaint = true);
    qint64 topValue() const { return m_rowsBeforeTop + m_top.row; }
    bool following() const;

    Row rowOf(Place place) const;
    Place placeAt(const QPoint& point) const;
    qsizetype previousWordStart(qsizetype position) const;
    qsizetype startOfWord(qsizetype position) const;
    qsizetype endOfWord(qsizetype position) const;
    Place wordStep(Place place, int step) const;
    Place moved(Place from, int key, Qt::KeyboardModifiers modifiers);
    void moveCaret(Place to, bool keepAnchor);
    void extendTo(Place at, int x);
    void setPlaces(Place anchor, Place caret);
    // The caret and the selection as they stood: their places and their offsets in the text.
    struct Ends {
        Place anchor;
        Place caret;
        int anchorPosition;
        int caretPosition;
    };
    Ends ends() const { return {m_anchor, m_caret, anchorPosition(), caretPosition()}; }
    void selectionMayHaveChanged(const Ends& before);
    void repaintRange(Place from, Place to);

    telvora::LineStore m_store;
    QTextOption::WrapMode m_wrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;
    // Each piece's rows once known (0: not laid out yet, which counts as one), and their sum.
    mutable std::deque<quint16> m_rows;
    mutable qint64 m_totalRows = 1;
    // The row at the top of the view, and the rows before its piece.
    Row m_top{0, 0};
    mutable qint64 m_rowsBeforeTop = 0;
    qreal m_fracture = 0; // of a pixel, in (-1, 0]: what scrolling by whole pixels left of a move
    bool m_follow = true;
    bool m_settingBar = false;
    mutable bool m_rangeUpdateQueued = false;
    bool m_measuringRange = false; // in updateScrollBar(), which counts the rows it lays out itself
    // Layouts of the pieces on screen (and those just measured), dropped once off screen.
    mutable std::map<qint64, std::unique_ptr<QTextLayout>> m_layouts;
    mutable qreal m_widest = 0; // the widest row laid out since the width was set, margins included

    QTimer m_frameTimer;
    QElapsedTimer m_sinceFrame;
    bool m_framePending = false;
    qint64 m_pendingFrom = -1; // the first piece that changed since the last frame

    Place m_caret = 0;
    Place m_anchor = 0;
    qreal m_caretX = -1; // the x that moves up and down keep, once set
    static constexpr int kNoPageY = std::numeric_limits<int>::min();
    int m_pageY = kNoPageY; // the caret's height on screen that a run of Page Up and Down keeps
    bool m_caretShown = false;
    bool m_selecting = false;
    QPoint m_dragAt;
    // What a drag or a Shift+click extends the selection by: characters, or the words or lines that a double
    // or a triple click began it with (from m_unitStart to m_unitEnd), until the next plain click.
    enum class SelectionUnit { Characters, Words, Lines };
    SelectionUnit m_unit = SelectionUnit::Characters;
    Place m_unitStart = 0;
    Place m_unitEnd = 0;
    QBasicTimer m_autoScroll;
    QBasicTimer m_tripleClick;
    QPoint m_tripleClickAt;
};
