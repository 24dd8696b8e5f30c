#include "textarea.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace {

// A line end ends the paragraph once the paragraph holds this many characters; before, it is a line
// separator within it. Appending to a paragraph lays all of it out again, so short is cheap to append to,
// while every paragraph costs a few hundred bytes of its own: this keeps both small.
constexpr int kParagraphLength = 128;
// A run without a line end is cut into paragraphs (where the display wraps anyway) once it is this long.
constexpr int kLongParagraph = 4 * kParagraphLength;
// At most this much display text goes into the document at once, and after this much time the rest waits for
// the next turn of the event loop.
constexpr qsizetype kSliceLength = 16 * 1024;
constexpr qint64 kSliceBudgetMs = 10;

// What a plain text editor shows as a line end: "\r\n", a lone "\r" or "\n", the marks of a paragraph's and
// of a frame's end that its insertText() takes for one, and Unicode's line separator.
bool isLineEndChar(char16_t c)
{
    return c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
           c == 0xfdd0 || c == 0xfdd1;
}

} // namespace

// The vertical scroll bar of a text area. While the display catches up, the range and the value move in
// several steps; the bar is held meanwhile and repaints at the end only if it looks different from what it
// painted last. A log that grows at the bottom, its handle at its shortest and at the end, looks the same.
class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    void hold() { m_held = true; }
    void release()
    {
        m_held = false;
        if (look() != m_painted)
            update();
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (!m_held)
            QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override
    {
        m_painted = look();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect handle;
        bool atMinimum = false; // the style greys out an arrow at either end
        bool atMaximum = false;
        bool operator!=(const Look& other) const
        {
            return handle != other.handle || atMinimum != other.atMinimum || atMaximum != other.atMaximum;
        }
    };
    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    Look m_painted{QRect(), true, true};
    bool m_held = false;
};

TextArea::TextArea(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false); // the text only grows; an undo stack would hold a second copy of it
    setTabChangesFocus(true);
    m_bar = new SteadyScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(m_bar);
    // A click in the track pages by whole lines, as the editor does with a bar of its own; that connection
    // went with the bar it made.
    if (metaObject()->indexOfSlot("_q_verticalScrollbarActionTriggered(int)") >= 0)
        connect(m_bar, SIGNAL(actionTriggered(int)), this, SLOT(_q_verticalScrollbarActionTriggered(int)));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    m_clock.start();
    m_paceTimer.setSingleShot(true);
    connect(&m_paceTimer, &QTimer::timeout, this, [this] {
        m_takeScheduled = false;
        catchUp(true);
    });
}

void TextArea::setText(const QString& text)
{
    m_text = text;
    if (!isVisible()) {
        m_documentBehind = true;
        return;
    }
    restartDisplay();
}

void TextArea::append(const QString& text)
{
    if (text.isEmpty())
        return;
    m_text += text;
    if (!isVisible()) {
        m_documentBehind = true;
        return;
    }
    queueForDisplay(text);
    requestTake();
}

void TextArea::setDisplayPacing(qint64 intervalMs, int burst)
{
    m_pacer = telvora::DisplayPacer(intervalMs, burst);
}

void TextArea::requestTake()
{
    if (m_takeScheduled)
        return; // the text goes with what is already waiting
    const qint64 delay = m_pacer.delayAt(m_clock.elapsed());
    if (delay == 0) {
        catchUp(false);
        return;
    }
    m_takeScheduled = true;
    m_paceTimer.start(int(delay));
}

// One catch-up with what has arrived, however many slices it takes to go in.
void TextArea::catchUp(bool waited)
{
    if (!displayPending())
        return; // all went in already (the area was shown, or its text set, meanwhile)
    m_pacer.shownAt(m_clock.elapsed(), waited);
    takeIntoDisplay();
}

void TextArea::showEvent(QShowEvent* event)
{
    if (m_documentBehind)
        restartDisplay();
    QPlainTextEdit::showEvent(event);
}

void TextArea::restartDisplay()
{
    m_documentBehind = false;
    m_queue.clear();
    m_queueStart = 0;
    m_paragraphLength = 0;
    m_cuts.clear();
    clear();
    queueForDisplay(m_text);
    takeIntoDisplay();
}

void TextArea::queueForDisplay(QStringView text)
{
    if (m_queueStart > 0 && m_queueStart == m_queue.size()) {
        m_queue.clear();
        m_queueStart = 0;
    }
    // Every line end becomes one line separator; which of them end a paragraph is decided on the way in.
    qsizetype run = 0; // where the text since the last line end starts
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isLineEndChar(c))
            continue;
        m_queue += text.sliced(run, i - run);
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        m_queue += QChar(QChar::LineSeparator);
        run = i + 1;
    }
    m_queue += text.sliced(run);
}

void TextArea::takeIntoDisplay()
{
    QElapsedTimer clock;
    clock.start();
    while (displayPending()) {
        qsizetype n = qMin(kSliceLength, m_queue.size() - m_queueStart);
        if (n < m_queue.size() - m_queueStart &&
            QChar::isHighSurrogate(m_queue[m_queueStart + n - 1].unicode()))
            --n; // a character in two code units goes in whole
        const QStringView slice = QStringView(m_queue).sliced(m_queueStart, n);
        m_queueStart += n;

        const bool following = m_bar->value() == m_bar->maximum();
        const int kept = m_bar->value();
        m_bar->hold();
        insertSlice(slice);
        // With the viewport's updates off, the editor moves its view without laying out every line it
        // scrolls past to work out by how much (a catch-up in a stream scrolls past all it takes in). The
        // view is repainted whole anyway: its text has changed.
        viewport()->setUpdatesEnabled(false);
        m_bar->setValue(following ? m_bar->maximum() : kept);
        viewport()->setUpdatesEnabled(true);
        m_bar->release();

        if (displayPending() && clock.elapsed() >= kSliceBudgetMs) {
            if (!m_takeScheduled) {
                m_takeScheduled = true;
                QTimer::singleShot(0, this, [this] {
                    m_takeScheduled = false;
                    takeIntoDisplay();
                });
            }
            return;
        }
    }
    m_queue.clear();
    m_queueStart = 0;
}

void TextArea::insertSlice(QStringView slice)
{
    QString text;
    text.reserve(slice.size());
    qsizetype run = 0; // where the text since the last line separator starts
    for (qsizetype i = 0; i < slice.size(); ++i) {
        if (slice[i] != QChar::LineSeparator)
            continue;
        text += slice.sliced(run, i - run);
        m_paragraphLength += int(i - run);
        if (m_paragraphLength >= kParagraphLength) {
            text += QChar(QChar::ParagraphSeparator);
            m_paragraphLength = 0;
        } else {
            text += QChar(QChar::LineSeparator);
            ++m_paragraphLength;
        }
        run = i + 1;
    }
    text += slice.sliced(run);
    m_paragraphLength += int(slice.size() - run);
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    if (m_paragraphLength > kLongParagraph)
        cutLongParagraph();
}

// Cuts the last paragraph, which has grown long without a line end, into paragraphs of about
// kParagraphLength characters, each cut at the start of a line as the display has wrapped it: the display
// stays as it was, and the last paragraph short. A line's start is final once a line follows it, so the
// last line is never cut from.
void TextArea::cutLongParagraph()
{
    const QTextBlock block = document()->lastBlock();
    document()->documentLayout()->blockBoundingRect(block); // lays the block out if it is not yet
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() < 2)
        return; // not laid out at a width (hidden, or not yet sized): nothing to cut at yet
    QList<int> starts;
    int lastCut = 0;
    const QString text = block.text();
    for (int i = 1; i < layout->lineCount() - 1; ++i) {
        const int start = layout->lineAt(i).textStart();
        // Not after a line separator: a paragraph that ends in one shows an empty line after it.
        if (start - lastCut >= kParagraphLength && text[start - 1] != QChar::LineSeparator) {
            starts << start;
            lastCut = start;
        }
    }
    if (starts.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < starts.size(); ++i) {
        // Each cut before this one has added a character.
        const int position = block.position() + starts[i] + int(i);
        cursor.setPosition(position);
        cursor.insertBlock();
        m_cuts << position;
    }
    cursor.endEditBlock();
    m_paragraphLength = document()->lastBlock().length() - 1;
}

bool TextArea::isCut(int position) const
{
    return std::binary_search(m_cuts.cbegin(), m_cuts.cend(), position);
}

QMimeData* TextArea::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    const auto first = std::lower_bound(m_cuts.cbegin(), m_cuts.cend(), from);
    if (first == m_cuts.cend() || *first >= to)
        return QPlainTextEdit::createMimeDataFromSelection();
    // The selection holds cuts, which are no line ends of the text: leave them out. One character of the
    // selection's plain text stands for each position of the document.
    QString plain = cursor.selection().toPlainText();
    for (auto it = std::lower_bound(m_cuts.cbegin(), m_cuts.cend(), to); it != first;) {
        --it;
        plain.remove(*it - from, 1);
    }
    auto* data = new QMimeData;
    data->setText(plain);
    data->setHtml(QTextDocumentFragment::fromPlainText(plain).toHtml());
    return data;
}

// A triple click selects a line of the text, with its line end, as it would if each line were a paragraph.
void TextArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_doubleClickTime = qint64(event->timestamp());
        m_doubleClickAt = event->position().toPoint();
    }
}

void TextArea::mousePressEvent(QMouseEvent* event)
{
    const bool tripleClick = event->button() == Qt::LeftButton && m_doubleClickTime >= 0 &&
                             qint64(event->timestamp()) - m_doubleClickTime <
                                 QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                             (event->position().toPoint() - m_doubleClickAt).manhattanLength() <
                                 QGuiApplication::styleHints()->startDragDistance();
    m_doubleClickTime = -1;
    if (!tripleClick) {
        QPlainTextEdit::mousePressEvent(event);
        return;
    }
    selectLine(event->position().toPoint());
    event->accept();
}

void TextArea::selectLine(const QPoint& at)
{
    const QTextDocument* doc = document();
    const int position = cursorForPosition(at).position();
    const int last = doc->characterCount() - 1; // the document's own end of text
    // A line ends at a line separator or at a paragraph's end that is no cut.
    const auto endsLine = [&](int p) {
        const QChar c = doc->characterAt(p);
        return c == QChar::LineSeparator || (c == QChar::ParagraphSeparator && !isCut(p));
    };
    int start = position;
    while (start > 0 && !endsLine(start - 1))
        --start;
    int end = position;
    while (end < last && !endsLine(end))
        ++end;
    if (end < last)
        ++end; // with its line end
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        clipboard->setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
}
