#include "logview.h"

#include "logviewaccessible.h"

#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// At most this much waiting text goes into the document in one turn of the event loop.
constexpr qsizetype kSliceLength = 16 * 1024;
// Marks a block that goes on with the line of the block before it: the break between them is no line end.
constexpr int kContinued = 1;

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

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent), m_end(document())
{
    setUpAsLogView(*this);
    setTabChangesFocus(true);
    setMaximumBlockCount(defaultMaximumBlocks);
    m_takeTimer.setSingleShot(true);
    connect(&m_takeTimer, &QTimer::timeout, this, &LogView::takeIn);
    QAccessible::installFactory(LogViewAccessible::create); // once for the program: Qt keeps no repeats
}

bool LogView::continuesLine(const QTextBlock& block)
{
    return block.isValid() && block.userState() == kContinued;
}

void LogView::setText(const QString& text)
{
    m_takeTimer.stop();
    m_waiting.clear();
    m_waitingFrom = 0;
    m_breaksQueued = 0;
    m_breaksTaken = 0;
    m_waitingCuts.clear();
    m_replacing = false;
    m_lines.clear();
    if (!document()->isEmpty())
        clear();
    m_sinceTake.invalidate();
    append(text);
}

void LogView::append(const QString& text)
{
    if (text.isEmpty())
        return;
    const telvora::LogLines::Blocks blocks = m_lines.take(text);
    m_waiting += blocks.text;
    for (const qsizetype k : blocks.continued)
        m_waitingCuts << m_breaksQueued + k;
    m_breaksQueued += blocks.breaks;
    dropWhatWouldLeave();
    if (!isVisible() || m_takeTimer.isActive())
        return; // goes in with what is waiting, or once the view is shown
    const qint64 since = m_sinceTake.isValid() ? m_sinceTake.elapsed() : takeIntervalMs;
    if (since >= takeIntervalMs)
        takeIn();
    else
        m_takeTimer.start(int(takeIntervalMs - since));
}

// Once the waiting text alone fills the view, its oldest block would leave as it went in, and everything in
// the document before it: they go now.
void LogView::dropWhatWouldLeave()
{
    const int maximumBlocks = maximumBlockCount();
    while ((maximumBlocks > 0 && m_breaksQueued - m_breaksTaken >= maximumBlocks) ||
           waitingLength() >= m_maximumCharacters) {
        const qsizetype end = m_waiting.indexOf(u'\n', m_waitingFrom);
        if (end < 0)
            break; // a block is at most LogLines::blockLength long
        m_waitingFrom = end + 1;
        ++m_breaksTaken;
        m_replacing = true;
    }
    while (!m_waitingCuts.isEmpty() && m_waitingCuts.first() < m_breaksTaken)
        m_waitingCuts.removeFirst();
}

void LogView::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    if (waitingLength() > 0 || m_replacing)
        takeIn();
}

QString LogView::text()
{
    if (!isVisible()) {
        m_takeTimer.stop();
        while (waitingLength() > 0 || m_replacing)
            takeIn();
        m_takeTimer.stop();
    }
    return copiedText(0, document()->characterCount() - 1);
}

void LogView::takeIn()
{
    m_sinceTake.start();
    qsizetype n = qMin(kSliceLength, waitingLength());
    if (n < waitingLength() && QChar::isHighSurrogate(m_waiting[m_waitingFrom + n - 1].unicode()))
        --n; // a character in two code units goes in whole
    const QStringView slice = QStringView(m_waiting).sliced(m_waitingFrom, n);
    const auto breaks = qint64(slice.count(u'\n'));

    // A reader who scrolled up keeps the line at the top of the view, though lines before it leave.
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const QTextBlock top = firstVisibleBlock();
    const int topNumber = top.blockNumber();
    const int intoTop = bar->value() - top.firstLineNumber();
    if (m_replacing) {
        clear();
        m_replacing = false;
    }
    const int blocksBefore = document()->blockCount();
    // A cursor that is moved lays its line out to find its place on it: this one stays at the end instead.
    if (m_end.document() != document())
        m_end = QTextCursor(document());
    if (!m_end.atEnd())
        m_end.movePosition(QTextCursor::End);
    m_end.insertText(slice.toString());
    // Counted from the end: the oldest blocks may have left meanwhile.
    const int last = document()->lastBlock().blockNumber();
    const qint64 sliceEnd = m_breaksTaken + breaks;
    while (!m_waitingCuts.isEmpty() && m_waitingCuts.first() < sliceEnd) {
        QTextBlock block = document()->findBlockByNumber(last - int(sliceEnd - 1 - m_waitingCuts.first()));
        block.setUserState(kContinued);
        m_waitingCuts.removeFirst();
    }
    m_breaksTaken = sliceEnd;
    m_waitingFrom += n;
    if (m_waitingFrom == m_waiting.size()) {
        m_waiting.clear();
        m_waitingFrom = 0;
    } else if (m_waitingFrom > m_waiting.size() / 2) {
        m_waiting = m_waiting.sliced(m_waitingFrom); // what has gone in is freed as it goes
        m_waitingFrom = 0;
    }

    const int excess = document()->characterCount() - m_maximumCharacters;
    if (excess > 0) {
        QTextBlock keep = document()->findBlock(excess);
        if (keep.position() < excess)
            keep = keep.next();
        if (!keep.isValid())
            keep = document()->lastBlock();
        QTextCursor oldest(document());
        oldest.setPosition(keep.position(), QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
    }
    if (following) {
        bar->setValue(bar->maximum());
    } else {
        const int left = blocksBefore + int(breaks) - document()->blockCount();
        const QTextBlock kept = document()->findBlockByNumber(topNumber - left);
        bar->setValue(left > topNumber ? 0 : kept.firstLineNumber() + intoTop);
    }

    if (waitingLength() > 0)
        m_takeTimer.start(0); // the rest in the next turn
}

QString LogView::copiedText(int from, int to) const
{
    QString text;
    for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        if (b.position() > from && b.userState() != kContinued)
            text += u'\n';
        const QString blockText = b.text();
        const int start = qMax(from - b.position(), 0);
        const int stop = qMin(to - b.position(), int(blockText.size()));
        for (int i = start; i < stop; ++i)
            text += QChar(telvora::LogLines::received(blockText[i].unicode()));
    }
    return text;
}

QMimeData* LogView::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(copiedText(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}
