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

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false); // the text only grows; an undo stack would hold a second copy of it
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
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
    m_lines.clear();
    clear();
    m_sinceTake.invalidate();
    append(text);
}

void LogView::append(const QString& text)
{
    if (text.isEmpty())
        return;
    m_waiting += text;
    if (m_takeTimer.isActive())
        return; // goes in with what is waiting
    const qint64 since = m_sinceTake.isValid() ? m_sinceTake.elapsed() : takeIntervalMs;
    if (since >= takeIntervalMs)
        takeIn();
    else
        m_takeTimer.start(int(takeIntervalMs - since));
}

bool LogView::endsWithLineEnd() const
{
    if (m_waitingFrom == m_waiting.size())
        return m_lines.endsWithLineEnd();
    const QChar last = m_waiting.back();
    return last == u'\r' || last == u'\n';
}

void LogView::takeIn()
{
    m_sinceTake.start();
    qsizetype n = qMin(kSliceLength, m_waiting.size() - m_waitingFrom);
    if (m_waitingFrom + n < m_waiting.size() &&
        QChar::isHighSurrogate(m_waiting[m_waitingFrom + n - 1].unicode()))
        --n; // a character in two code units goes in whole
    const telvora::LogLines::Blocks blocks = m_lines.take(QStringView(m_waiting).sliced(m_waitingFrom, n));
    m_waitingFrom += n;
    if (m_waitingFrom == m_waiting.size()) {
        m_waiting.clear();
        m_waitingFrom = 0;
    }

    // A reader who scrolled up keeps the line at the top of the view, though lines before it leave.
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const QTextBlock top = firstVisibleBlock();
    const int topNumber = top.blockNumber();
    const int intoTop = bar->value() - top.firstLineNumber();
    const int blocksBefore = document()->blockCount();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(blocks.text);
    // Counted from the end: the oldest blocks may have left meanwhile.
    const int last = document()->lastBlock().blockNumber();
    for (const qsizetype k : blocks.continued) {
        QTextBlock block = document()->findBlockByNumber(last - int(blocks.breaks - 1 - k));
        block.setUserState(kContinued);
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
        const int left = blocksBefore + int(blocks.breaks) - document()->blockCount();
        const QTextBlock kept = document()->findBlockByNumber(topNumber - left);
        bar->setValue(left > topNumber ? 0 : kept.firstLineNumber() + intoTop);
    }

    if (m_waitingFrom < m_waiting.size())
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
