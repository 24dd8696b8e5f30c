#include "logviewaccessible.h"

#include "logview.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace {

constexpr QChar kWordJoiner(0x2060);

} // namespace

LogViewAccessible::LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

QAccessibleInterface* LogViewAccessible::create(const QString& className, QObject* object)
{
    if (className != QLatin1String("LogView"))
        return nullptr;
    auto* view = qobject_cast<LogView*>(object);
    return view ? new LogViewAccessible(view) : nullptr;
}

LogView* LogViewAccessible::view() const
{
    return static_cast<LogView*>(widget());
}

void* LogViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogViewAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.selectableText = true;
    state.multiLine = true;
    state.readOnly = view()->isReadOnly();
    state.editable = !state.readOnly;
    return state;
}

QString LogViewAccessible::text(QAccessible::Text which) const
{
    if (which == QAccessible::Value)
        return text(0, characterCount());
    return QAccessibleWidget::text(which);
}

void LogViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    const QTextCursor cursor = view()->textCursor();
    if (selectionIndex != 0 || !cursor.hasSelection())
        return;
    *startOffset = cursor.selectionStart();
    *endOffset = cursor.selectionEnd();
}

int LogViewAccessible::selectionCount() const
{
    return view()->textCursor().hasSelection() ? 1 : 0;
}

void LogViewAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void LogViewAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0)
        return;
    QTextCursor cursor = view()->textCursor();
    cursor.clearSelection();
    view()->setTextCursor(cursor);
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int count = characterCount();
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(qBound(0, startOffset, count));
    cursor.setPosition(qBound(0, endOffset, count), QTextCursor::KeepAnchor);
    view()->setTextCursor(cursor);
}

int LogViewAccessible::cursorPosition() const
{
    return view()->textCursor().position();
}

void LogViewAccessible::setCursorPosition(int position)
{
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(qBound(0, position, characterCount()));
    view()->setTextCursor(cursor);
}

QString LogViewAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    startOffset = qBound(0, startOffset, count);
    endOffset = qBound(startOffset, endOffset, count);
    QString text;
    text.reserve(endOffset - startOffset);
    const QTextDocument* document = view()->document();
    for (QTextBlock b = document->findBlock(startOffset); b.isValid() && b.position() < endOffset; b = b.next()) {
        const QString blockText = b.text();
        const int size = int(blockText.size());
        const int from = qMin(startOffset - b.position(), size); // at most the break, where it starts
        const int to = endOffset - b.position();                 // past the block when the text goes on
        text += QStringView(blockText).sliced(qMax(from, 0), qMin(to, size) - qMax(from, 0));
        if (to > size)
            text += LogView::continuesLine(b.next()) ? kWordJoiner : QChar(u'\n');
    }
    return text;
}

int LogViewAccessible::characterCount() const
{
    return view()->document()->characterCount() - 1; // the document's own end is no character
}

bool LogViewAccessible::isBreak(int offset) const
{
    const QTextBlock block = view()->document()->findBlock(offset);
    return block.isValid() && offset == block.position() + block.length() - 1 && block.next().isValid();
}

LogViewAccessible::Range LogViewAccessible::lineAt(int offset) const
{
    const QTextDocument* document = view()->document();
    QTextBlock first = document->findBlock(qBound(0, offset, characterCount()));
    while (LogView::continuesLine(first) && first.previous().isValid())
        first = first.previous();
    QTextBlock last = first;
    while (LogView::continuesLine(last.next()))
        last = last.next();
    return {first.position(), last.position() + last.length() - 1};
}

LogViewAccessible::Range LogViewAccessible::unitAt(int offset, QAccessible::TextBoundaryType type) const
{
    const int count = characterCount();
    offset = qBound(0, offset, count);
    switch (type) {
    case QAccessible::CharBoundary:
        return {offset, qMin(offset + 1, count)};
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        // Found in the whole line, so that a word or sentence across the end of a block stays whole.
        const Range line = lineAt(offset);
        const QString lineText = text(line.first, line.second);
        QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                     : QTextBoundaryFinder::Sentence,
                                   lineText);
        const int at = qMin(offset - line.first, int(lineText.size()));
        finder.setPosition(at);
        const int from = finder.isAtBoundary() ? at : int(finder.toPreviousBoundary());
        finder.setPosition(at);
        const int to = int(finder.toNextBoundary());
        return {line.first + qMax(from, 0), to < 0 ? line.second : line.first + to};
    }
    case QAccessible::LineBoundary: {
        // As drawn: a line of the wrapped text.
        QTextCursor cursor(view()->document());
        cursor.setPosition(offset);
        cursor.movePosition(QTextCursor::StartOfLine);
        const int from = cursor.position();
        cursor.movePosition(QTextCursor::EndOfLine);
        return {from, cursor.position()};
    }
    case QAccessible::ParagraphBoundary:
        return lineAt(offset);
    case QAccessible::NoBoundary:
        break;
    }
    return {0, count};
}

QString LogViewAccessible::textOf(Range range, int* startOffset, int* endOffset) const
{
    *startOffset = range.first;
    *endOffset = range.second;
    return text(range.first, range.second);
}

QString LogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const
{
    return textOf(unitAt(offset, boundaryType), startOffset, endOffset);
}

QString LogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const
{
    const Range here = unitAt(offset, boundaryType);
    if (here.first <= 0)
        return textOf({0, 0}, startOffset, endOffset);
    int before = here.first - 1;
    if (boundaryType != QAccessible::CharBoundary && before > 0 && isBreak(before))
        --before; // the break between two units belongs to neither
    return textOf(unitAt(before, boundaryType), startOffset, endOffset);
}

QString LogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const
{
    const int count = characterCount();
    int after = unitAt(offset, boundaryType).second;
    if (boundaryType != QAccessible::CharBoundary && after < count && isBreak(after))
        ++after;
    if (after >= count)
        return textOf({count, count}, startOffset, endOffset);
    return textOf(unitAt(after, boundaryType), startOffset, endOffset);
}

QRect LogViewAccessible::characterRect(int offset) const
{
    if (offset < 0 || offset >= characterCount())
        return {};
    QTextCursor cursor(view()->document());
    cursor.setPosition(offset);
    const QRect at = view()->cursorRect(cursor);
    cursor.setPosition(offset + 1);
    const QRect next = view()->cursorRect(cursor);
    // The next character on the same line as drawn gives the width; at the end of a line, the font's own.
    const int width = next.top() == at.top() && next.left() > at.left()
                          ? next.left() - at.left()
                          : view()->fontMetrics().averageCharWidth();
    QRect rect(at.left(), at.top(), width, at.height());
    rect.moveTo(view()->viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

int LogViewAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint at = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(at))
        return -1;
    return view()->cursorForPosition(at).position();
}

void LogViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    Q_UNUSED(endIndex);
    // The line as drawn where the text starts comes to the top, unless it is in view already.
    QTextCursor cursor(view()->document());
    cursor.setPosition(qBound(0, startIndex, characterCount()));
    if (view()->viewport()->rect().contains(view()->cursorRect(cursor)))
        return;
    const QTextBlock block = cursor.block();
    view()->document()->documentLayout()->blockBoundingRect(block); // lays the block out when it was not yet
    const QTextLine line = block.layout()->lineForTextPosition(cursor.positionInBlock());
    view()->verticalScrollBar()->setValue(block.firstLineNumber() + (line.isValid() ? line.lineNumber() : 0));
}

QString LogViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One font for all of it: the window's. -1 stands for the end, -2 for the cursor.
    const int count = characterCount();
    if (offset < -2 || offset > count) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = 0;
    *endOffset = count;
    const QFont font = view()->font();
    QString family = QFontInfo(font).family();
    for (const QChar special : {u'\\', u':', u',', u'=', u';', u'"'})
        family.replace(special, QStringLiteral("\\") + special);
    return QStringLiteral("font-family:\"%1\";font-size:%2pt;font-weight:normal;font-style:normal;")
        .arg(family)
        .arg(font.pointSize());
}
