/*
 * Answers accessibility queries about a LogView by reading the view and its line store afresh on
 * each call; nothing is cached here, so there is no copy to keep in step as lines arrive or leave.
 * Offsets count from the start of the text held now. Queries for text at, before or after an
 * offset all go through unitAt(), which picks the range, and textOf(), which reports that range
 * and fetches its characters. Selection and caret requests are passed to the view, and geometry is
 * converted between its viewport and the screen.
 */
#include "logviewaccessible.h"

#include "logview.h"

#include <QFontInfo>
#include <QTextBoundaryFinder>

LogViewAccessible::LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

// Qt tries a factory with the class name of an object and then with those of its base classes, so
// a null answer just lets the search go on. Qt owns the interface returned.
QAccessibleInterface* LogViewAccessible::create(const QString& className, QObject* object)
{
    if (className != QLatin1String("LogView"))
        return nullptr;
    auto* view = qobject_cast<LogView*>(object);
    return view ? new LogViewAccessible(view) : nullptr;
}

LogView* LogViewAccessible::view() const
{
    // The cast holds because the constructor accepts nothing but a LogView.
    return static_cast<LogView*>(widget());
}

void* LogViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The text interface is a second base class, whose address within the object can differ from
    // that of the first. The cast has to come before the pointer turns into void*, or the caller
    // would use the wrong address.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogViewAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.selectableText = true;
    state.multiLine = true;
    // The role given in the constructor is that of editable text, so this flag is what tells a
    // reader that typing is not possible.
    state.readOnly = true;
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
    // With no such selection the caller gets the empty range 0, 0 set above. Otherwise the ends
    // are put in order, since the caret stands before the anchor after a backward selection.
    if (selectionIndex != 0 || !view()->hasSelection())
        return;
    *startOffset = qMin(view()->anchorPosition(), view()->caretPosition());
    *endOffset = qMax(view()->anchorPosition(), view()->caretPosition());
}

int LogViewAccessible::selectionCount() const
{
    return view()->hasSelection() ? 1 : 0;
}

// The view has a single selection, so adding one replaces what was selected.
void LogViewAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void LogViewAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the caret, which stays where it is.
    if (selectionIndex == 0)
        view()->setSelection(view()->caretPosition(), view()->caretPosition());
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The start becomes the anchor and the end the caret, so a start greater than the end makes a
    // backward selection.
    if (selectionIndex == 0)
        view()->setSelection(startOffset, endOffset);
}

int LogViewAccessible::cursorPosition() const
{
    return view()->caretPosition();
}

void LogViewAccessible::setCursorPosition(int position)
{
    view()->setSelection(position, position);
}

QString LogViewAccessible::text(int startOffset, int endOffset) const
{
    return view()->lines().shown(startOffset, endOffset);
}

int LogViewAccessible::characterCount() const
{
    return int(view()->lines().size());
}

bool LogViewAccessible::isBreak(int offset) const
{
    // The bounds are tested first so that at() is not called outside the text; callers may
    // therefore pass the position after the last character, which is no break.
    return offset >= 0 && offset < characterCount() && view()->lines().at(offset) == u'\n';
}

LogViewAccessible::Range LogViewAccessible::lineAt(int offset) const
{
    const telvora::LineStore& lines = view()->lines();
    // The position after the last character is let through, as the caret can stand there.
    offset = qBound(0, offset, characterCount());
    return {int(lines.lineStart(offset)), int(lines.lineEnd(offset))};
}

LogViewAccessible::Range LogViewAccessible::unitAt(int offset, QAccessible::TextBoundaryType type) const
{
    const int count = characterCount();
    offset = qBound(0, offset, count);
    switch (type) {
    case QAccessible::CharBoundary: {
        // At the end of the text this gives an empty range. For a pair at 4 and 5, offset 4 first
        // gives 5, then 6 once the low half is seen there.
        int to = qMin(offset + 1, count);
        if (to < count && QChar::isLowSurrogate(view()->lines().at(to)))
            ++to; // a character in two code units is one
        return {offset, to};
    }
    case QAccessible::WordBoundary:
        return view()->wordRange(offset); // the word a double click takes
    case QAccessible::SentenceBoundary: {
        // As an editor finds it: in the line around it (as far as a few thousand characters reach either
        // side), the sentence that starts at offset, or else the one it is in or ends.
        const Range line = lineAt(offset);
        // Bounds the work on a very long line: at offset 5000 of a line starting at 0, the search
        // text starts at 3000 and the finder stands at 2000 in it.
        const int from = qMax(line.first, offset - 2000);
        const QString lineText = text(from, qMin(line.second, offset + 2000));
        QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, lineText);
        finder.setPosition(offset - from);
        int start = offset - from;
        if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
            start = int(finder.toPreviousBoundary());
        // Searches on from where the finder now stands, so the start must be settled first. For
        // "Hi. Yes." at 10 to 18 and offset 16, the finder goes from 6 back to 4, then on to 8,
        // giving 14 to 18. A result of -1 means no boundary, and the edge of the searched text is
        // used.
        const int end = int(finder.toNextBoundary());
        return {start < 0 ? line.first : from + start, end < 0 ? from + int(lineText.size()) : from + end};
    }
    case QAccessible::LineBoundary:
        return view()->rowRange(offset); // as drawn: a row of the wrapped text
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
    // In "ab\ncd", the line before offset 3 is found by stepping to 2, the break, then to 1, which
    // gives 0 to 2. By character the break itself is the answer. A break at 0 is not stepped over,
    // as nothing comes before it.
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
    if (boundaryType == QAccessible::WordBoundary) {
        // A word is a run of characters or of marks: the next one starts past the spaces and line ends.
        while (after < count && (isBreak(after) || QChar::isSpace(view()->lines().at(after))))
            ++after;
    } else if (boundaryType != QAccessible::CharBoundary && after < count && isBreak(after)) {
        // Just one break is passed, so an empty line that follows is reported as an empty unit: in
        // "a\n\nb", the paragraph after offset 0 is the range 2 to 2.
        ++after;
    }
    // Nothing follows, so the answer is an empty range at the end rather than the last unit again.
    if (after >= count)
        return textOf({count, count}, startOffset, endOffset);
    return textOf(unitAt(after, boundaryType), startOffset, endOffset);
}

QRect LogViewAccessible::characterRect(int offset) const
{
    if (offset < 0 || offset >= characterCount())
        return {};
    // The offset is below the count here, so offset + 1 is at most the end of the text, still a
    // caret position.
    const QRect at = view()->caretRect(offset);
    const QRect next = view()->caretRect(offset + 1);
    // The next character on the same row gives the width; at the end of a row, the font's own.
    const int width = next.top() == at.top() && next.left() > at.left() ? next.left() - at.left()
                                                                        : view()->fontMetrics().averageCharWidth();
    QRect rect(at.left(), at.top(), width, at.height());
    rect.moveTo(view()->viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

int LogViewAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint at = view()->viewport()->mapFromGlobal(point);
    // positionAt() gives the nearest position, so a point outside the viewport has to be turned
    // away before it is asked.
    if (!view()->viewport()->rect().contains(at))
        return -1;
    return view()->positionAt(at);
}

void LogViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    Q_UNUSED(endIndex);
    // Just the start is brought into view; a long range may run on below.
    view()->ensureVisible(qBound(0, startIndex, characterCount()));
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
    // The backslash must be escaped first: "a:b" becomes "a\:b", and a later pass for backslashes
    // would double the one just added.
    for (const QChar special : {u'\\', u':', u',', u'=', u';', u'"'})
        family.replace(special, QStringLiteral("\\") + special);
    return QStringLiteral("font-family:\"%1\";font-size:%2pt;font-weight:normal;font-style:normal;")
        .arg(family)
        .arg(font.pointSize());
}
